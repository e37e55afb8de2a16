# resources.cmake - the Windows DLL's resources beyond the message table and
# the files of its install tree:
#   smtpclient_dll_resources     the resource script of smtpclient.dll: the
#                                message table, the type library (made from
#                                the header, the export list and the error
#                                list) and the version information
#   smtpclient_msvc_import_lib   smtpclient.lib for MSVC's linker
#   smtpclient_install_split_debug  installs a program or DLL without its
#                                debug data, which goes to NAME.debug beside it

# Captured at include time: inside a function CMAKE_CURRENT_LIST_DIR names
# the caller's directory.
get_filename_component(SMTPCLIENT_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.."
    ABSOLUTE)

# Writes OUTDIR/smtpclient.idl from the public header, smtpwin.h (the
# Windows records it refers to), the export list DEF_FILE (the ordinals)
# and the error list, compiles it with widl into OUTDIR/smtpclient.tlb, and
# makes OUTDIR/smtpclient-dll.rc, which holds the message table of
# smtpclient_message_resource (same OUTDIR), the type library and the
# version information. Sets SMTP_DLL_RC (the script, for the DLL's sources)
# and SMTP_TYPELIB (the .tlb, for the install tree) in the caller's scope.
function(smtpclient_dll_resources OUTDIR DEF_FILE)
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    # The type library's pointer size is the target's: widl is told so
    # explicitly, whichever of its builds is found.
    find_program(SMTP_WIDL NAMES ${SMTPCLIENT_MINGW_TRIPLE}-widl widl REQUIRED)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(widl_target --win32)
    else()
        set(widl_target --win64)
    endif()

    set(generator "${SMTPCLIENT_SOURCE_ROOT}/res/generate_typelib.py")
    set(header "${SMTPCLIENT_SOURCE_ROOT}/include/smtpclient.h")
    set(windows_header "${SMTPCLIENT_SOURCE_ROOT}/include/smtpwin.h")
    # The generator also reads the headers that smtpclient.h includes from
    # its folder.
    file(GLOB public_headers CONFIGURE_DEPENDS
         "${SMTPCLIENT_SOURCE_ROOT}/include/*.h")
    set(idl "${OUTDIR}/smtpclient.idl")
    set(tlb "${OUTDIR}/smtpclient.tlb")
    set(rc "${OUTDIR}/smtpclient-dll.rc")

    add_custom_command(
        OUTPUT "${idl}"
        COMMAND "${Python3_EXECUTABLE}" "${generator}"
                --header "${header}"
                --windows-header "${windows_header}"
                --def "${DEF_FILE}"
                --errors "${SMTPCLIENT_ERRORS_LIST}"
                --version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
                --description "${SMTPCLIENT_DESCRIPTION}"
                --output "${idl}"
        DEPENDS "${generator}" ${public_headers} "${DEF_FILE}"
                "${SMTPCLIENT_ERRORS_LIST}"
        COMMENT "Writing the type library source smtpclient.idl"
        VERBATIM)
    add_custom_command(
        OUTPUT "${tlb}"
        COMMAND "${SMTP_WIDL}" ${widl_target} -t -o "${tlb}" "${idl}"
        DEPENDS "${idl}"
        COMMENT "Compiling the type library smtpclient.tlb"
        VERBATIM)

    # The script names the message table's script and the type library by
    # names relative to its own folder, OUTDIR, where windres finds them.
    configure_file("${SMTPCLIENT_SOURCE_ROOT}/res/smtpclient-dll.rc.in"
                   "${rc}" @ONLY)
    # windres reports no dependencies: the resources it includes are named
    # here, so that a new type library or message table rebuilds the object.
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS
        "${tlb};${OUTDIR}/smtpclient.rc;${OUTDIR}/MSG00409.bin")

    set(SMTP_DLL_RC "${rc}" PARENT_SCOPE)
    set(SMTP_TYPELIB "${tlb}" PARENT_SCOPE)
endfunction()

# Makes OUTPUT, the import library of smtpclient.dll in the format of
# MSVC's linker, from DEF_FILE (on i686 the list with the __stdcall
# suffixes), as part of TARGET. On i686 each import is marked to be looked
# up without its decoration, since the DLL exports undecorated names.
function(smtpclient_msvc_import_lib TARGET DEF_FILE OUTPUT)
    find_program(SMTP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(machine -m i386 -k)
    else()
        set(machine -m i386:x86-64)
    endif()
    add_custom_command(
        OUTPUT "${OUTPUT}"
        COMMAND "${SMTP_LLVM_DLLTOOL}" ${machine} -d "${DEF_FILE}"
                -D smtpclient.dll -l "${OUTPUT}"
        DEPENDS "${DEF_FILE}"
        COMMENT "Writing the MSVC import library smtpclient.lib"
        VERBATIM)
    add_custom_target(${TARGET} ALL DEPENDS "${OUTPUT}")
endfunction()

# Installs TARGET's program or DLL into the install tree's bin folder and
# moves its debug data and symbol table into a file NAME.debug beside it,
# which the stripped file names in its .gnu_debuglink section (debuggers
# find it there).
function(smtpclient_install_split_debug TARGET)
    find_program(SMTP_OBJCOPY NAMES ${SMTPCLIENT_MINGW_TRIPLE}-objcopy REQUIRED)
    install(TARGETS ${TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "
        set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${TARGET}>\")
        message(STATUS \"Splitting the debug data: \${file}.debug\")
        execute_process(COMMAND \"${SMTP_OBJCOPY}\" --only-keep-debug
                                \"\${file}\" \"\${file}.debug\"
                        COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND \"${SMTP_OBJCOPY}\" --strip-all
                                \"--add-gnu-debuglink=\${file}.debug\"
                                \"\${file}\"
                        COMMAND_ERROR_IS_FATAL ANY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}.debug\")
    ")
endfunction()
