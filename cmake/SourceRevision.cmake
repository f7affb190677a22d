# Writes OUTPUT, a header with the framework version and the short revision of the checkout,
# only when its text changes. Run at every build: cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR revision STREQUAL "")
    set(revision "unknown")
endif()
set(text "// Generated at build time.
#define OVRIN_FRAMEWORK_VERSION \"${VERSION}\"
#define OVRIN_SOURCE_REVISION \"${revision}\"
")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
