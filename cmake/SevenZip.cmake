# 7-Zip, built from Debian's 7zip source package into the build tree.
#
# OVRIN_7ZIP_SOURCE_DIR may point at an already unpacked source tree (the directory that
# holds CPP/ and C/); otherwise scripts/fetch-7zip.sh finds one (in the environment's
# OVRIN_7ZIP_SOURCE_DIR, this build tree or the per-user cache) or fetches the package.

set(OVRIN_7ZIP_SOURCE_DIR "" CACHE PATH "Unpacked 7-Zip source tree (holds CPP/ and C/); fetched when empty")

if(NOT OVRIN_7ZIP_SOURCE_DIR)
    execute_process(
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-7zip.sh" "${CMAKE_BINARY_DIR}/3rdparty"
        OUTPUT_VARIABLE _fetched
        RESULT_VARIABLE _result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "Fetching the 7-Zip source failed; set OVRIN_7ZIP_SOURCE_DIR to an unpacked tree.")
    endif()
    string(REGEX REPLACE ".*\n" "" _fetched "${_fetched}")
    set(OVRIN_7ZIP_SOURCE_DIR "${_fetched}" CACHE PATH "Unpacked 7-Zip source tree (holds CPP/ and C/); fetched when empty" FORCE)
endif()

set(_sz "${OVRIN_7ZIP_SOURCE_DIR}")
if(NOT EXISTS "${_sz}/CPP/7zip/Bundles/Alone7z")
    message(FATAL_ERROR "No 7-Zip source tree at \"${_sz}\"")
endif()

# The file set of the 7zr bundle without its console front end, the benchmark and the
# system-information module.
set(_sz_c
    7zCrc 7zCrcOpt 7zStream Aes AesOpt Alloc Bcj2 Bcj2Enc Bra Bra86 BraIA64 CpuArch Delta
    LzFind LzFindMt LzFindOpt Lzma2Dec Lzma2DecMt Lzma2Enc LzmaDec LzmaEnc MtCoder MtDec
    Sha256 Sha256Opt SwapBytes Threads Xz XzCrc64 XzCrc64Opt XzDec XzEnc XzIn)
set(_sz_cpp
    Common/CRC Common/CommandLineParser Common/CrcReg Common/DynLimBuf Common/IntToString
    Common/ListFileUtils Common/LzFindPrepare Common/MyString Common/MyVector Common/MyWindows
    Common/NewHandler Common/Sha256Prepare Common/Sha256Reg Common/StdInStream Common/StdOutStream
    Common/StringConvert Common/StringToInt Common/UTFConvert Common/Wildcard Common/XzCrc64Init
    Common/XzCrc64Reg
    Windows/ErrorMsg Windows/FileDir Windows/FileFind Windows/FileIO Windows/FileLink
    Windows/FileName Windows/PropVariant Windows/PropVariantConv Windows/System Windows/TimeUtils
    7zip/Archive/7z/7zCompressionMode 7zip/Archive/7z/7zDecode 7zip/Archive/7z/7zEncode
    7zip/Archive/7z/7zExtract 7zip/Archive/7z/7zFolderInStream 7zip/Archive/7z/7zHandler
    7zip/Archive/7z/7zHandlerOut 7zip/Archive/7z/7zHeader 7zip/Archive/7z/7zIn
    7zip/Archive/7z/7zOut 7zip/Archive/7z/7zProperties 7zip/Archive/7z/7zRegister
    7zip/Archive/7z/7zSpecStream 7zip/Archive/7z/7zUpdate
    7zip/Archive/Common/CoderMixer2 7zip/Archive/Common/DummyOutStream
    7zip/Archive/Common/HandlerOut 7zip/Archive/Common/InStreamWithCRC
    7zip/Archive/Common/ItemNameUtils 7zip/Archive/Common/MultiStream
    7zip/Archive/Common/OutStreamWithCRC 7zip/Archive/Common/ParseProperties
    7zip/Archive/LzmaHandler 7zip/Archive/SplitHandler 7zip/Archive/XzHandler
    7zip/Common/CWrappers 7zip/Common/CreateCoder 7zip/Common/FilePathAutoRename
    7zip/Common/FileStreams 7zip/Common/FilterCoder 7zip/Common/InBuffer
    7zip/Common/InOutTempBuffer 7zip/Common/LimitedStreams 7zip/Common/MethodId
    7zip/Common/MethodProps 7zip/Common/MultiOutStream 7zip/Common/OffsetStream
    7zip/Common/OutBuffer 7zip/Common/ProgressUtils 7zip/Common/PropId 7zip/Common/StreamBinder
    7zip/Common/StreamObjects 7zip/Common/StreamUtils 7zip/Common/UniqBlocks
    7zip/Common/VirtThread
    7zip/Compress/Bcj2Coder 7zip/Compress/Bcj2Register 7zip/Compress/BcjCoder
    7zip/Compress/BcjRegister 7zip/Compress/BranchMisc 7zip/Compress/BranchRegister
    7zip/Compress/ByteSwap 7zip/Compress/CopyCoder 7zip/Compress/CopyRegister
    7zip/Compress/DeltaFilter 7zip/Compress/Lzma2Decoder 7zip/Compress/Lzma2Encoder
    7zip/Compress/Lzma2Register 7zip/Compress/LzmaDecoder 7zip/Compress/LzmaEncoder
    7zip/Compress/LzmaRegister 7zip/Compress/XzDecoder 7zip/Compress/XzEncoder
    7zip/Crypto/7zAes 7zip/Crypto/7zAesRegister 7zip/Crypto/MyAes 7zip/Crypto/MyAesReg
    7zip/Crypto/RandGen
    7zip/UI/Common/ArchiveCommandLine 7zip/UI/Common/ArchiveExtractCallback
    7zip/UI/Common/ArchiveOpenCallback 7zip/UI/Common/DefaultName 7zip/UI/Common/EnumDirItems
    7zip/UI/Common/Extract 7zip/UI/Common/ExtractingFilePath 7zip/UI/Common/HashCalc
    7zip/UI/Common/LoadCodecs 7zip/UI/Common/OpenArchive 7zip/UI/Common/PropIDUtils
    7zip/UI/Common/SetProperties 7zip/UI/Common/SortUtils 7zip/UI/Common/TempFiles
    7zip/UI/Common/Update 7zip/UI/Common/UpdateAction 7zip/UI/Common/UpdateCallback
    7zip/UI/Common/UpdatePair 7zip/UI/Common/UpdateProduce)

set(_sz_sources "")
foreach(f IN LISTS _sz_c)
    list(APPEND _sz_sources "${_sz}/C/${f}.c")
endforeach()
foreach(f IN LISTS _sz_cpp)
    list(APPEND _sz_sources "${_sz}/CPP/${f}.cpp")
endforeach()
foreach(f IN LISTS _sz_sources)
    if(NOT EXISTS "${f}")
        message(FATAL_ERROR "7-Zip source file missing: ${f}")
    endif()
endforeach()

set(OVRIN_7ZIP_DEFINITIONS _FILE_OFFSET_BITS=64 _LARGEFILE_SOURCE _REENTRANT)

# Formats and codecs register through static constructors: consumers link this library
# as a whole archive (see OvrinSevenZip below), or nothing would be registered.
add_library(sevenzip STATIC ${_sz_sources} "${PROJECT_SOURCE_DIR}/libs/installer/foundation/sevenzipguids.cpp")
set_target_properties(sevenzip PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_STANDARD 17)
target_compile_definitions(sevenzip PUBLIC ${OVRIN_7ZIP_DEFINITIONS} PRIVATE NDEBUG)
target_compile_options(sevenzip PRIVATE -w)
target_include_directories(sevenzip SYSTEM PUBLIC "$<BUILD_INTERFACE:${_sz}/CPP>" "$<BUILD_INTERFACE:${_sz}/C>")
find_package(Threads REQUIRED)
target_link_libraries(sevenzip PUBLIC Threads::Threads)

add_library(OvrinSevenZip INTERFACE)
target_link_libraries(OvrinSevenZip INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,sevenzip>")
target_include_directories(OvrinSevenZip SYSTEM INTERFACE "${_sz}/CPP" "${_sz}/C")
target_compile_definitions(OvrinSevenZip INTERFACE ${OVRIN_7ZIP_DEFINITIONS})
add_library(Ovrin::SevenZip ALIAS OvrinSevenZip)
