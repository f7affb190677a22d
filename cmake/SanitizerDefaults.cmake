# In a sanitizer build (OVRIN_SANITIZE), every program gets the options of the test run compiled
# in (tests/support/sanitizerdefaults.cpp.in), so that one started by hand checks as under CTest.
# Included at the end of the top-level CMakeLists, once every program is defined.

if(NOT OVRIN_SANITIZE)
    return()
endif()

set(_supp "${PROJECT_SOURCE_DIR}/tests/fuzz/lsan.supp")
file(READ "${_supp}" OVRIN_LSAN_SUPPRESSIONS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_supp}")
# The suppressions go in as text, not as a path, so that the object is the same in every clone.
configure_file("${PROJECT_SOURCE_DIR}/tests/support/sanitizerdefaults.cpp.in"
    "${PROJECT_BINARY_DIR}/sanitizerdefaults.cpp" @ONLY)
add_library(ovrin_sanitizerdefaults OBJECT "${PROJECT_BINARY_DIR}/sanitizerdefaults.cpp")
set_target_properties(ovrin_sanitizerdefaults PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

function(_ovrin_link_sanitizer_defaults dir)
    get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "EXECUTABLE")
            target_link_libraries(${_target} PRIVATE ovrin_sanitizerdefaults)
        endif()
    endforeach()
    get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(_subdir IN LISTS _subdirs)
        _ovrin_link_sanitizer_defaults("${_subdir}")
    endforeach()
endfunction()
_ovrin_link_sanitizer_defaults("${PROJECT_SOURCE_DIR}")
