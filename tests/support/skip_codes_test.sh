#!/bin/sh
# The shared main's exit code for each mix of outcomes: 77 (a skip, for ctest) only when tests
# were chosen and every one skipped; a failure always fails, and so does a filter that chooses
# no test, so an entry whose row was renamed cannot pass with nothing run.
probe=$1
status=0
while read -r filter want; do
  "$probe" --gtest_filter="$filter" >/dev/null 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: --gtest_filter=$filter exits $got, not $want"
    status=1
  fi
done <<'ROWS'
Probe.Skips 77
Probe.Skips:Probe.Passes 0
Probe.Passes 0
Probe.Skips:Probe.Fails 1
Probe.SkipsAfterAFailure 1
NoSuchTest.* 1
*NoSuchRow* 1
-Probe.* 1
ROWS
"$probe" --gtest_list_tests >/dev/null 2>&1 || { echo "FAIL: listing the tests fails"; status=1; }
"$probe" --gtest_list_tests --gtest_filter='NoSuchTest.*' >/dev/null 2>&1 || { echo "FAIL: listing no tests fails"; status=1; }
exit $status
