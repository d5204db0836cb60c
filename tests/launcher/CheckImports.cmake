# Fails unless PROGRAM imports only from the system's own libraries: the launcher is one
# self-contained file. Run with -DOBJDUMP=... -DPROGRAM=... [-DALLOWED=more.dll;...]: tavunzip
# may import CNG's bcrypt.dll besides, which the launcher may not.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the import table of ${PROGRAM}")
endif()
set(system advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll
           shell32.dll user32.dll ${ALLOWED})
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
foreach(entry ${imports})
  string(REPLACE "DLL Name: " "" library "${entry}")
  string(STRIP "${library}" library)
  string(TOLOWER "${library}" library)
  if(NOT library IN_LIST system)
    message(FATAL_ERROR "${PROGRAM} imports ${library}")
  endif()
endforeach()
