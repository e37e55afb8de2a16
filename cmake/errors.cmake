# errors.cmake - build rules for the files generated from the error list
# res/errors.txt: the error header, the message-compiler source and the C++
# text table (smtpclient_generate_errors), and on Windows the resource script
# that carries the compiled message table (smtpclient_message_resource).

# Captured at include time: inside a function CMAKE_CURRENT_LIST_DIR names
# the caller's directory.
set(SMTPCLIENT_ERRORS_LIST "${CMAKE_CURRENT_LIST_DIR}/../res/errors.txt")
set(SMTPCLIENT_ERRORS_SCRIPT
    "${CMAKE_CURRENT_LIST_DIR}/../res/generate_errors.cmake")
get_filename_component(SMTPCLIENT_ERRORS_LIST "${SMTPCLIENT_ERRORS_LIST}"
    ABSOLUTE)
get_filename_component(SMTPCLIENT_ERRORS_SCRIPT "${SMTPCLIENT_ERRORS_SCRIPT}"
    ABSOLUTE)

# Relative output folders are taken below the current binary directory.
function(_smtpclient_errors_outdir dir result)
    if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${CMAKE_CURRENT_BINARY_DIR}/${dir}")
    endif()
    set(${result} "${dir}" PARENT_SCOPE)
endfunction()

# Generates OUTDIR/smtperrors.h, OUTDIR/smtpclient.mc and OUTDIR/messages.cpp
# whenever the list or the generator changes, and sets SMTP_ERRORS_HEADER,
# SMTP_ERRORS_MC and SMTP_ERRORS_TABLE in the caller's scope. The outputs
# belong to targets of the calling directory.
function(smtpclient_generate_errors OUTDIR)
    _smtpclient_errors_outdir("${OUTDIR}" outdir)
    set(header "${outdir}/smtperrors.h")
    set(mc "${outdir}/smtpclient.mc")
    set(table "${outdir}/messages.cpp")

    add_custom_command(
        OUTPUT "${header}" "${mc}" "${table}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${outdir}"
        COMMAND "${CMAKE_COMMAND}"
                "-DLIST=${SMTPCLIENT_ERRORS_LIST}"
                "-DHEADER=${header}"
                "-DMC=${mc}"
                "-DTABLE=${table}"
                -P "${SMTPCLIENT_ERRORS_SCRIPT}"
        DEPENDS "${SMTPCLIENT_ERRORS_LIST}" "${SMTPCLIENT_ERRORS_SCRIPT}"
        COMMENT "Generating error codes and message tables from errors.txt"
        VERBATIM)

    set(SMTP_ERRORS_HEADER "${header}" PARENT_SCOPE)
    set(SMTP_ERRORS_MC "${mc}" PARENT_SCOPE)
    set(SMTP_ERRORS_TABLE "${table}" PARENT_SCOPE)
endfunction()

# Windows only: compiles OUTDIR/smtpclient.mc (from smtpclient_generate_errors
# with the same OUTDIR) with the message compiler into OUTDIR/smtpclient.rc
# and OUTDIR/MSG00409.bin, the message table that the .rc script includes
# by a name relative to its own folder (windres finds it there), and
# sets SMTP_MESSAGE_RC to the .rc path for the DLL's sources. The compiler
# also writes a header named after the source, smtpclient.h; it goes to
# OUTDIR/windmc so that it never shadows the library's public smtpclient.h
# on the include path.
function(smtpclient_message_resource OUTDIR)
    if(NOT WIN32)
        message(FATAL_ERROR
            "smtpclient_message_resource is for Windows builds only")
    endif()
    if(NOT CMAKE_MC_COMPILER)
        message(FATAL_ERROR
            "CMAKE_MC_COMPILER is not set (the toolchain names windmc)")
    endif()
    _smtpclient_errors_outdir("${OUTDIR}" outdir)
    set(mc "${outdir}/smtpclient.mc")
    set(rc "${outdir}/smtpclient.rc")
    set(bin "${outdir}/MSG00409.bin")
    set(mcheader_dir "${outdir}/windmc")

    add_custom_command(
        OUTPUT "${rc}" "${bin}" "${mcheader_dir}/smtpclient.h"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${mcheader_dir}"
        # -U stores the texts as UTF-16, which FormatMessageW returns as is.
        COMMAND "${CMAKE_MC_COMPILER}" -U -h "${mcheader_dir}" -r "${outdir}"
                "${mc}"
        DEPENDS "${mc}"
        COMMENT "Compiling the message table smtpclient.mc"
        VERBATIM)

    set(SMTP_MESSAGE_RC "${rc}" PARENT_SCOPE)
endfunction()
