# The layer check: the shell's own tree passes, and a fixture with one fault of each kind fails
# with every fault named and nothing clean named.
# Usage: cmake -DCHECK=<check-layers.cmake> -DTREE=<src> -DFIXTURE=<fixture> -P check_layers_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE} -P ${CHECK} RESULT_VARIABLE tree_status
                ERROR_VARIABLE tree_errors)
if(NOT tree_status EQUAL 0)
  message(FATAL_ERROR "the shell's own tree fails the layer check:\n${tree_errors}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -P ${CHECK} RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with faults")
endif()
foreach(expected
    "tray/uses_the_os.cpp: #include unistd.h: an OS header outside the platform layer"
    "tray/uses_an_implementation.cpp: #include platform/linux/sni.hpp: a platform implementation header"
    "platform/linux/uses_logic.cpp: #include tray/menu_actions.hpp: the platform layer includes logic"
    "base/uses_the_platform.cpp: #include platform/text.hpp: base includes only")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${expected}\nreport:\n${errors}")
  endif()
endforeach()
foreach(clean "clean.hpp" "platform/tray.hpp" "gtk/gtk.h" "tray/uses_the_os.hpp")
  string(FIND "${errors}" "#include ${clean}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "reported although allowed: ${clean}\nreport:\n${errors}")
  endif()
endforeach()
