# Checks that building a program's target alone also makes every file the
# program reads from beside itself at run time: the commands Ninja would run
# for the target (`ninja -t commands <target>`) must include the command
# that makes each such file.
#   cmake -DNINJA=<ninja> -DBUILD_DIR=<tree> -P program_files.cmake
# A program and, for each file, a text its making command holds.
set(Ledra_needs
  "to_utf16.py:skin/history_skin/root.xml, the conversation tree's folder file"
  "make_skin.py:skin/OvikIm.dui and BlueIce.skn, the window's skin"
  "make_faces.py:face/<n>.gif, the built-in faces of stored messages"
  "-o bin/libPictel.so:libPictel.so, the animated-image control")
# The client shows its history through the history manager beside it.
set(OvikIM_needs
  "make_skin.py:skin/OvikIm.dui and BlueIce.skn, the skin"
  "make_faces.py:face/<n>.gif, the built-in faces"
  "make_sounds.py:Sound/*.wav, the default event sounds"
  "make_pictures.py:res/135.png and the other contact pictures"
  "-o bin/libPictel.so:libPictel.so, the animated-image control"
  "-o bin/Ledra :Ledra, the history manager"
  "to_utf16.py:skin/history_skin/root.xml, the history manager's folder file")
set(failed FALSE)
foreach(program Ledra OvikIM)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${program}
                  OUTPUT_VARIABLE commands RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "ninja cannot list the commands of ${program}: ${error}")
    set(failed TRUE)
    continue()
  endif()
  foreach(need IN LISTS ${program}_needs)
    string(FIND "${need}" ":" colon)
    string(SUBSTRING "${need}" 0 ${colon} marker)
    math(EXPR after "${colon} + 1")
    string(SUBSTRING "${need}" ${after} -1 what)
    string(FIND "${commands}" "${marker}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "building ${program} alone leaves out ${what}")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "a program's target does not bring the files it reads")
endif()
