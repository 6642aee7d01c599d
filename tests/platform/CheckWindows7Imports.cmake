# cmake -DOBJDUMP=<objdump> -DFILES="a.exe|b.dll|..." -P CheckWindows7Imports.cmake
#
# The device runs 32-bit Windows 7: every Windows binary may import only
# system DLLs (and LogLibrary.dll), and none of the functions Windows added
# after 7 that compilers and libraries reach for (kernel32, advapi32,
# ws2_32, bcrypt and the API sets of Windows 8 and later). Prints what each
# binary imports from where.
set(_system "^(kernel32|user32|gdi32|advapi32|ws2_32|mswsock|shlwapi|msvcrt|ntdll|ole32|oleaut32|shell32|crypt32|bcrypt|iphlpapi|winmm|version|loglibrary)\\.dll$")
# Functions first exported by Windows 8 or later (or only by an update of 7).
set(_later
  GetSystemTimePreciseAsFileTime CreateFile2 CopyFile2 GetCurrentThreadStackLimits
  SetThreadDescription GetThreadDescription WaitOnAddress WakeByAddressSingle WakeByAddressAll
  InitializeSynchronizationBarrier EnterSynchronizationBarrier DeleteSynchronizationBarrier
  PrefetchVirtualMemory GetOverlappedResultEx VirtualAlloc2 MapViewOfFile3 MapViewOfFileNuma2
  SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory GetProcessMitigationPolicy
  SetProcessMitigationPolicy GetFirmwareType GetPackageFamilyName GetCurrentPackageId
  AppPolicyGetProcessTerminationMethod AppPolicyGetThreadInitializationType
  CreateFileMappingFromApp MapViewOfFileFromApp VirtualProtectFromApp LoadPackagedLibrary
  QueryUnbiasedInterruptTimePrecise QueryInterruptTime
  QueryInterruptTimePrecise ProcessPrng SetThreadInformation GetThreadInformation
  SetProcessInformation GetProcessInformation DiscardVirtualMemory OfferVirtualMemory
  ReclaimVirtualMemory GetSystemCpuSetInformation SetThreadSelectedCpuSets GetIntegratedDisplaySize
  GetOsSafeBootMode GetOsManufacturingMode SetCoalescableTimer GetAppContainerNamedObjectPath
  BCryptHash)
string(REPLACE "|" ";" _files "${FILES}")
set(_bad "")
foreach(_f ${_files})
  execute_process(COMMAND ${OBJDUMP} -p ${_f} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${_f}")
  endif()
  get_filename_component(_name ${_f} NAME)
  string(REGEX MATCHALL "DLL Name: [^\n]+" _dlls "${_out}")
  list(TRANSFORM _dlls REPLACE "DLL Name: " "")
  foreach(_dll ${_dlls})
    string(TOLOWER "${_dll}" _l)
    if(NOT _l MATCHES "${_system}")
      string(APPEND _bad "${_name} imports ${_dll}, which Windows 7 does not supply\n")
    endif()
  endforeach()
  # Import lines: "\t<vma>\t <hint>  <name>".
  string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_][A-Za-z0-9_@]*" _lines "${_out}")
  set(_count 0)
  foreach(_line ${_lines})
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_@]*$" _fn "${_line}")
    math(EXPR _count "${_count} + 1")
    list(FIND _later "${_fn}" _i)
    if(NOT _i EQUAL -1)
      string(APPEND _bad "${_name} imports ${_fn}, which Windows 7 does not export\n")
    endif()
  endforeach()
  if(_count EQUAL 0)
    string(APPEND _bad "${_name}: no imported function found (objdump's format changed?)\n")
  endif()
  message(STATUS "${_name}: ${_count} functions from ${_dlls}")
endforeach()
if(_bad)
  message(FATAL_ERROR "${_bad}")
endif()
