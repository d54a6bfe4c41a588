# WinHTTP, BCrypt and IP Helper are no known system DLLs. Imported the usual way, they are loaded
# before main runs, from the program's own folder first: a winhttp.dll that a web page dropped into
# a download folder would run inside zarn.exe. They are delay-loaded instead, at their first call,
# which comes after start-up has restricted the library search to the system folder. The import
# libraries are made from the .def files beside this one, which name the functions zarn calls; a
# function missing there fails the link.
find_program(ZARN_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)

function(zarn_delay_load out_var)
  set(libraries "")
  foreach(name IN LISTS ARGN)
    set(def ${PROJECT_SOURCE_DIR}/cmake/delay_load/${name}.def)
    set(folder ${CMAKE_BINARY_DIR}/delay_load)
    set(library ${folder}/libzarn_delay_${name}.a)
    file(MAKE_DIRECTORY ${folder})
    # dlltool names the library's symbols after the path it is given: a bare name keeps the build
    # folder out of zarn.exe.
    execute_process(COMMAND ${ZARN_DLLTOOL} --input-def ${def} --output-delaylib libzarn_delay_${name}.a
                    WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dlltool could not make the delay-load library for ${name}")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    list(APPEND libraries ${library})
  endforeach()
  set(${out_var} ${libraries} PARENT_SCOPE)
endfunction()
