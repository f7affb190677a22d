# Compiler settings shared by the library, the program and the tests.

set(OVRIN_QT_DEFINITIONS
    QT_NO_CAST_TO_ASCII
    QT_ASCII_CAST_WARNINGS
    QT_USE_QSTRINGBUILDER
    QT_DEPRECATED_WARNINGS
    QT_NO_FOREACH
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS)

set(OVRIN_WARNINGS -Wall -Wextra -pedantic -Wzero-as-null-pointer-constant)
# clang's -pedantic also flags the toolkit's variadic macros (qCDebug, QSKIP) used as they are
# meant to be, without a variadic argument.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND OVRIN_WARNINGS -Wno-gnu-zero-variadic-macro-arguments)
endif()

# Every test program links the whole static library: compressed debug sections halve the tree.
add_link_options(LINKER:--compress-debug-sections=zlib)

# A build of its own for CI: our code with AddressSanitizer and UndefinedBehaviorSanitizer (any
# report is fatal), 7-Zip with AddressSanitizer only (its undefined behaviour is not ours to fix).
option(OVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(OVRIN_TEST_TIMEOUT 600)
if(OVRIN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # Line tables are enough for the reports' stack traces; full debug information makes this
    # build twice the size of the normal one.
    add_compile_options(-g1)
    target_compile_options(sevenzip PRIVATE -fsanitize=address -fno-omit-frame-pointer)
    set(OVRIN_TEST_TIMEOUT 1800)
endif()

# Applies the library's compile settings to a target of ours.
function(ovrin_target_settings target)
    target_compile_definitions(${target} PRIVATE ${OVRIN_QT_DEFINITIONS})
    target_compile_options(${target} PRIVATE ${OVRIN_WARNINGS})
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# ovrin_add_test(NAME tst_foo SOURCES tst_foo.cpp [LIBRARIES ...])
# One test executable per tst_*.cpp, registered with CTest, asserts on, offscreen widgets (also
# when started by hand: tests/support/testdefaults.cpp), with the helpers of tests/support
# (ovrin_testsupport) on its include path. No absolute path goes into its objects: data files
# are found with QFINDTESTDATA (tests/support/qtestbuilddir.h), other paths of the build are
# passed relative to the build tree (tests/support/buildtree.h).
function(ovrin_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_compile_definitions(${T_NAME} PRIVATE
        QT_NO_CAST_TO_ASCII QT_USE_QSTRINGBUILDER QT_NO_FOREACH QT_NO_KEYWORDS QT_FORCE_ASSERTS)
    target_compile_options(${T_NAME} PRIVATE ${OVRIN_WARNINGS} -UNDEBUG "SHELL:-include qtestbuilddir.h")
    target_link_libraries(${T_NAME} PRIVATE Ovrin::Installer Qt5::Test ovrin_testsupport ovrin_testdefaults
        ${T_LIBRARIES})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    ovrin_test_properties(${T_NAME})
endfunction()

# ovrin_test_properties(name [ENVIRONMENT VAR=value...]): the test environment, with the
# given variables in place of the defaults of the same name.
function(ovrin_test_properties name)
    cmake_parse_arguments(P "" "" "ENVIRONMENT" ${ARGN})
    set(_environment "QT_QPA_PLATFORM=offscreen" "LC_ALL=C.UTF-8")
    foreach(_setting IN LISTS P_ENVIRONMENT)
        string(REGEX REPLACE "=.*" "" _variable "${_setting}")
        list(FILTER _environment EXCLUDE REGEX "^${_variable}=")
        list(APPEND _environment "${_setting}")
    endforeach()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${_environment}"
        TIMEOUT ${OVRIN_TEST_TIMEOUT})
endfunction()

# ovrin_add_test_variant(NAME tst_foo_bar TEST tst_foo LAUNCHER program [argument...]
#                        [ENVIRONMENT VAR=value...] [LABELS label...])
# Runs the test executable of ovrin_add_test once more, started through a launcher program.
function(ovrin_add_test_variant)
    cmake_parse_arguments(V "" "NAME;TEST" "LAUNCHER;ENVIRONMENT;LABELS" ${ARGN})
    add_test(NAME ${V_NAME} COMMAND ${V_LAUNCHER} $<TARGET_FILE:${V_TEST}>)
    ovrin_test_properties(${V_NAME} ENVIRONMENT ${V_ENVIRONMENT})
    if(V_LABELS)
        set_tests_properties(${V_NAME} PROPERTIES LABELS "${V_LABELS}")
    endif()
endfunction()

# ovrin_add_xvfb_variant(TEST tst_foo): runs the window test once more on a real X server
# (Debian's xvfb-run with a fresh server of its own, 24-bit colour, 96 dots per inch), as the
# test tst_foo_xvfb with the label "xserver". Window pictures are compared there. The widgets
# need neither a session bus nor OpenGL; without both, no system library keeps memory that the
# leak check of the sanitizer build would report.
function(ovrin_add_xvfb_variant)
    cmake_parse_arguments(X "" "TEST" "" ${ARGN})
    ovrin_add_test_variant(NAME ${X_TEST}_xvfb TEST ${X_TEST}
        LAUNCHER xvfb-run --auto-servernum "--server-args=-screen 0 1280x1024x24 -dpi 96 -nolisten tcp"
        ENVIRONMENT QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 QT_AUTO_SCREEN_SCALE_FACTOR=0
            QT_XCB_GL_INTEGRATION=none DBUS_SESSION_BUS_ADDRESS=disabled:
        LABELS xserver)
endfunction()
