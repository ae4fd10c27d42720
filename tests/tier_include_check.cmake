# One case of the tiers' include check, run by ctest:
#   cmake -DCXX=compiler -DSOURCE_DIR=tree -DWORK=dir -DHEADER=machine/machine.h
#         -DEXPECT=found|missing -DFLAGS="-I...|-I..." -P tier_include_check.cmake
# Compiles a file holding only the include with the flags of the tier that makes
# it. "missing" passes only when the compiler reports that very header absent, so
# a case cannot pass through a typo, a renamed header or an error of another kind.
if(NOT EXISTS "${SOURCE_DIR}/${HEADER}")
  message(FATAL_ERROR "${HEADER} is not in the tree: the case names a header that no longer exists")
endif()
string(MAKE_C_IDENTIFIER "${HEADER}" name)
set(file "${WORK}/includes_${name}.cpp")
file(WRITE "${file}" "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" flags "${FLAGS}")
execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only ${flags} "${file}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "([][+.*()^$?])" "\\\\\\1" pattern "${HEADER}")
if(EXPECT STREQUAL "found")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile with these flags (${flags}):\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled with these flags (${flags}), which should not see it")
elseif(NOT output MATCHES "${pattern}: No such file or directory|'${pattern}' file not found")
  message(FATAL_ERROR "${HEADER} failed for another reason than being out of sight:\n${output}")
endif()
