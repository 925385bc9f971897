# Accuracy and latency of whole phrases typed through the core (a program, not a Google Benchmark).
zavo_bench(accuracy_bench LIBS zavo_input_core)
# it types through the built shared data; without it every deploy fails and every phrase misses
if(TARGET accuracy_bench AND TARGET zavo_shared_data)
  add_dependencies(accuracy_bench zavo_shared_data)
endif()
