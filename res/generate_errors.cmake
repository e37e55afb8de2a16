# generate_errors.cmake - turns the error list (res/errors.txt) into the three
# files built from it: the C header with the WL_ERROR_* constants, the
# message-compiler source of the Windows message table, and the C++ text table
# that the platform layer searches on systems without module message tables.
#
# Run as a script:
#   cmake -DLIST=errors.txt -DHEADER=smtperrors.h -DMC=smtpclient.mc
#         -DTABLE=messages.cpp -P generate_errors.cmake
#
# The list is checked before anything is written; any fault stops the build
# with the line that caused it.

cmake_minimum_required(VERSION 3.16)

# The library documents exactly this many message texts; a different count
# means an entry was lost or added by mistake.
set(EXPECTED_ENTRIES 191)

foreach(var LIST HEADER MC TABLE)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "generate_errors: -D${var}=<file> is required")
    endif()
endforeach()

# Reads the list into the parallel lists err_codes, err_names, err_texts and
# fails on any malformed or inconsistent entry.
function(read_error_list path)
    file(READ "${path}" content)
    # The file is split into lines through a CMake list, so the characters
    # that CMake lists treat specially (; [ ] and the escaping \) may not
    # appear anywhere in it, not even in comments.
    if(content MATCHES "[][;\\]")
        message(FATAL_ERROR
            "${path}: the characters ; [ ] and \\ are not allowed")
    endif()
    string(REPLACE "\r" "" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")

    set(codes "")
    set(names "")
    set(texts "")
    set(prev "")
    set(lineno 0)
    foreach(line IN LISTS lines)
        math(EXPR lineno "${lineno} + 1")
        if(line MATCHES "^[ \t]*$" OR line MATCHES "^[ \t]*#")
            continue()
        endif()
        set(where "${path}:${lineno}")
        if(NOT line MATCHES
                "^(0x[0-9A-F]+)[ \t]+([A-Z0-9_]+|-)[ \t]+([^ \t].*)$")
            message(FATAL_ERROR "${where}: expected <code> <name|-> <text>")
        endif()
        set(code "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        set(text "${CMAKE_MATCH_3}")
        string(REGEX REPLACE "[ \t]+$" "" text "${text}")

        # Every code lies in the library's range 0x8004xxxx: the message
        # table source gives all of them the same severity and facility.
        if(NOT code MATCHES "^0x8004[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
            message(FATAL_ERROR
                "${where}: code ${code} is not of the form 0x8004XXXX")
        endif()
        # Codes have a fixed width in upper case, so comparing them as text
        # orders them by value.
        if(NOT prev STREQUAL "" AND NOT code STRGREATER prev)
            message(FATAL_ERROR
                "${where}: code ${code} does not follow ${prev}")
        endif()
        set(prev "${code}")

        if(NOT name STREQUAL "-")
            if(NOT name MATCHES "^WL_ERROR_[A-Z0-9_]+$")
                message(FATAL_ERROR
                    "${where}: name ${name} does not start with WL_ERROR_")
            endif()
            if(name IN_LIST names)
                message(FATAL_ERROR "${where}: duplicate name ${name}")
            endif()
        endif()

        # Texts go unchanged into a C string and a message-compiler source:
        # a quote would end the C string, % starts an insert in message
        # texts, and a line holding only a dot ends a message there.
        if(NOT text MATCHES "^[ -~]+$")
            message(FATAL_ERROR "${where}: text is not printable ASCII")
        endif()
        if(text MATCHES "[\"%]")
            message(FATAL_ERROR "${where}: text may not contain \" or %")
        endif()
        if(text STREQUAL ".")
            message(FATAL_ERROR "${where}: text may not be a single dot")
        endif()

        list(APPEND codes "${code}")
        list(APPEND names "${name}")
        list(APPEND texts "${text}")
    endforeach()

    list(LENGTH codes count)
    if(NOT count EQUAL EXPECTED_ENTRIES)
        message(FATAL_ERROR
            "${path}: ${count} entries, expected ${EXPECTED_ENTRIES}")
    endif()

    set(err_codes "${codes}" PARENT_SCOPE)
    set(err_names "${names}" PARENT_SCOPE)
    set(err_texts "${texts}" PARENT_SCOPE)
    set(err_count "${count}" PARENT_SCOPE)
endfunction()

# Writes the C header: one #define per named code, values aligned in one
# column, each after a documentation comment that holds its message text, all
# in one documentation group (smtp_errors) that the API reference links to.
# The values are plain hex literals, which C gives the type unsigned int; a
# long suffix would make them 64 bits wide on LP64 systems.
function(write_header path)
    set(width 0)
    foreach(name IN LISTS err_names)
        string(LENGTH "${name}" len)
        if(len GREATER width)
            set(width ${len})
        endif()
    endforeach()

    set(out "/**\n")
    string(APPEND out
        " * @file smtperrors.h\n"
        " * @brief Error codes of the smtpclient library.\n"
        " *\n"
        " * Generated from res/errors.txt by res/generate_errors.cmake; edit\n"
        " * the list, not this file. Every code is 0x80040000 OR a number;\n"
        " * a code whose number is a Windows Sockets error number is that\n"
        " * socket error as the library reports it.\n"
        " */\n"
        "#ifndef SMTPERRORS_H\n"
        "#define SMTPERRORS_H\n\n"
        "/**\n"
        " * @defgroup smtp_errors Error codes\n"
        " * @brief The codes that SmtpGetLastError() returns, each with the\n"
        " * text that SmtpGetErrorStringA() gives for it.\n"
        " *\n"
        " * A code whose low 16 bits are a Windows Sockets error number (10035\n"
        " * to 11004) is that socket error. Not every code is set by this\n"
        " * library; the reference of each function names the ones it\n"
        " * sets.\n"
        " * @{\n"
        " */\n\n")
    math(EXPR last "${err_count} - 1")
    foreach(i RANGE ${last})
        list(GET err_names ${i} name)
        if(name STREQUAL "-")
            continue()
        endif()
        list(GET err_codes ${i} code)
        list(GET err_texts ${i} text)
        string(LENGTH "${name}" len)
        math(EXPR pad "${width} - ${len} + 1")
        string(REPEAT " " ${pad} spaces)
        string(APPEND out "/** ${text}. */\n#define ${name}${spaces}${code}\n")
    endforeach()
    string(APPEND out "\n/** @} */\n\n#endif /* SMTPERRORS_H */\n")
    file(WRITE "${path}" "${out}")
endfunction()

# Writes the message-compiler source for windmc -U. The message compiler
# builds each 32-bit id as severity << 30 | facility << 16 | MessageId, so
# severity 2 (binary 10) and facility 4 with MessageId 0x2711 give
# 0x80042711: the table is keyed by the library's full codes. Lines end in
# CR LF because the compiler stores each text line with the line end it
# reads, and the library's texts end in CR LF.
function(write_mc path)
    set(nl "\r\n")
    set(out "")
    foreach(line
            "; // smtpclient.mc - message table of the smtpclient library."
            "; // Generated from res/errors.txt by res/generate_errors.cmake;"
            "; // edit the list, not this file."
            ""
            "MessageIdTypedef=DWORD"
            "SeverityNames=(Success=0x0 Informational=0x1 Warning=0x2 Error=0x3)"
            "FacilityNames=(Interface=0x4)"
            "LanguageNames=(English=0x409:MSG00409)"
            "")
        string(APPEND out "${line}${nl}")
    endforeach()

    math(EXPR last "${err_count} - 1")
    foreach(i RANGE ${last})
        list(GET err_codes ${i} code)
        list(GET err_texts ${i} text)
        string(SUBSTRING "${code}" 6 4 number)
        string(APPEND out
            "MessageId=0x${number}${nl}"
            "Severity=Warning${nl}"
            "Facility=Interface${nl}"
            "Language=English${nl}"
            "${text}${nl}"
            ".${nl}"
            "${nl}")
    endforeach()
    file(WRITE "${path}" "${out}")
endfunction()

# Writes the C++ text table, sorted by code (the list order) so that the
# platform layer can binary-search it. Each text carries the CR LF that the
# Windows message table stores with it.
function(write_table path)
    set(out "")
    string(APPEND out
        "// messages.cpp - message texts of the smtpclient library for\n"
        "// platforms without module message tables, sorted by code.\n"
        "//\n"
        "// Generated from res/errors.txt by res/generate_errors.cmake; edit\n"
        "// the list, not this file.\n"
        "#include \"platform_module.h\"\n\n"
        "extern \"C\" const PLATFORM_MESSAGE g_SmtpMessageTable[] = {\n")
    math(EXPR last "${err_count} - 1")
    foreach(i RANGE ${last})
        list(GET err_codes ${i} code)
        list(GET err_texts ${i} text)
        string(APPEND out "    {${code}u, \"${text}\\r\\n\"},\n")
    endforeach()
    string(APPEND out
        "};\n\n"
        "extern \"C\" const DWORD g_SmtpMessageCount = ${err_count};\n")
    file(WRITE "${path}" "${out}")
endfunction()

read_error_list("${LIST}")
write_header("${HEADER}")
write_mc("${MC}")
write_table("${TABLE}")
