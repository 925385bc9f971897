# Fills Zavo.app next to its executable: the core library, the default schema data and an
# Info.plist whose build identity follows the core and the program actually copied.
# -DBUNDLE -DEXE -DCORE_LIB (may be empty) -DSHARED -DVERSION -DMODE_HEADER
set(contents ${BUNDLE}/Contents)
file(MAKE_DIRECTORY ${contents}/Frameworks)

set(token_line "")
if(CORE_LIB AND EXISTS ${CORE_LIB})
  file(COPY_FILE ${CORE_LIB} ${contents}/Frameworks/libzavo_input_core.so ONLY_IF_DIFFERENT)
  file(SHA256 ${contents}/Frameworks/libzavo_input_core.so core_sha)
  string(SUBSTRING ${core_sha} 0 16 core_sha)
  set(token_line "  <key>ZavoCoreToken</key>\n  <string>${VERSION}-${core_sha}</string>\n")
endif()

if(IS_DIRECTORY ${SHARED})
  file(REMOVE_RECURSE ${contents}/SharedSupport)
  file(COPY ${SHARED}/ DESTINATION ${contents}/SharedSupport)
else()
  file(MAKE_DIRECTORY ${contents}/SharedSupport)
endif()

# The input mode id (kInputModeID, read from its header) names the engine in the IBus component
# and is the first visible mode of the Info.plist, where the installer looks it up.
file(STRINGS ${MODE_HEADER} mode_line REGEX "kInputModeID = \"[^\"]+\"")
string(REGEX REPLACE ".*kInputModeID = \"([^\"]+)\".*" "\\1" input_mode "${mode_line}")
if(NOT input_mode)
  message(FATAL_ERROR "kInputModeID not found in ${MODE_HEADER}")
endif()
file(SHA256 ${EXE} exe_sha)
string(SUBSTRING ${exe_sha} 0 16 exe_sha)
set(plist "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\">
<dict>
  <key>CFBundleIdentifier</key>
  <string>tovakri.zavo.inputmethod.Zavo</string>
  <key>CFBundleName</key>
  <string>Zavo</string>
  <key>CFBundleExecutable</key>
  <string>Zavo</string>
  <key>CFBundleShortVersionString</key>
  <string>${VERSION}</string>
  <key>CFBundleVersion</key>
  <string>${VERSION}</string>
  <key>InputMethodConnectionName</key>
  <string>tovakri.zavo.inputmethod.Zavo_Connection</string>
  <key>ComponentInputModeDict</key>
  <dict>
    <key>tsVisibleInputModeOrderedArrayKey</key>
    <array>
      <string>${input_mode}</string>
    </array>
  </dict>
${token_line}  <key>ZavoFrontendABI</key>
  <integer>1</integer>
  <key>ZavoFrontendHash</key>
  <string>${exe_sha}</string>
</dict>
</plist>
")
set(target ${contents}/Info.plist)
set(old "")
if(EXISTS ${target})
  file(READ ${target} old)
endif()
if(NOT old STREQUAL plist)
  file(WRITE ${target}.tmp "${plist}")
  file(RENAME ${target}.tmp ${target})
endif()

# The IBus component: IBus starts the program of this bundle for that engine. Installing copies
# the file into IBus's component folder.
set(exec_path "${contents}/MacOS/Zavo")
string(REPLACE "&" "&amp;" exec_path "${exec_path}")
string(REPLACE "<" "&lt;" exec_path "${exec_path}")
string(REPLACE ">" "&gt;" exec_path "${exec_path}")
file(WRITE ${contents}/SharedSupport/zavo.xml "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<component>
  <name>tovakri.zavo.inputmethod.Zavo</name>
  <description>Zavo input method</description>
  <exec>${exec_path} --ibus</exec>
  <version>${VERSION}</version>
  <author>Zavo</author>
  <license></license>
  <homepage></homepage>
  <textdomain>zavo</textdomain>
  <engines>
    <engine>
      <name>${input_mode}</name>
      <longname>Zavo</longname>
      <description>Zavo 中文输入法</description>
      <language>zh_CN</language>
      <author>Zavo</author>
      <layout>us</layout>
      <symbol>中</symbol>
      <rank>0</rank>
    </engine>
  </engines>
</component>
")
