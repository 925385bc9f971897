# Copies the helpers into Zavo.app/Contents/Helpers, each program bundle with its Info.plist.
# -DBUNDLE -DINSTALLER -DGUARD -DLAUNCHER -DSETTINGS (may be empty) -DVERSION
set(helpers ${BUNDLE}/Contents/Helpers)
file(MAKE_DIRECTORY ${helpers})
file(COPY_FILE ${INSTALLER} ${helpers}/zavo-input-source ONLY_IF_DIFFERENT)
file(COPY_FILE ${GUARD} ${helpers}/zavo-picture-guard ONLY_IF_DIFFERENT)

function(helper_app name program identifier)
  set(app ${helpers}/${name}.app/Contents)
  file(MAKE_DIRECTORY ${app}/MacOS)
  file(COPY_FILE ${program} ${app}/MacOS/${name} ONLY_IF_DIFFERENT)
  file(WRITE ${app}/Info.plist.tmp "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\">
<dict>
  <key>CFBundleIdentifier</key>
  <string>${identifier}</string>
  <key>CFBundleExecutable</key>
  <string>${name}</string>
  <key>CFBundleShortVersionString</key>
  <string>${VERSION}</string>
</dict>
</plist>
")
  file(RENAME ${app}/Info.plist.tmp ${app}/Info.plist)
endfunction()

helper_app(ZavoSettingsLauncher ${LAUNCHER} tovakri.zavo.settings.launcher)
if(SETTINGS AND EXISTS ${SETTINGS})
  helper_app(ZavoSettings ${SETTINGS} tovakri.zavo.settings)
endif()
