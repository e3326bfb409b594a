# The look-up and the message of cmake/nfe_schemas.cmake, also run by the
# install script (which is given ZEL_NFE_SCHEMA_FILES and
# ZEL_NFE_SCHEMAS_SOURCE).

# Sets `out_folder` to the package folder by the order above (empty when
# none is named and nothing lies beside the project) and `out_missing` to
# the needed files it lacks.
function(zel_find_nfe_schemas cache_value env_value beside out_folder out_missing)
  if(NOT "${cache_value}" STREQUAL "")
    set(folder "${cache_value}")
  elseif(NOT "${env_value}" STREQUAL "")
    set(folder "${env_value}")
  else()
    set(folder "${beside}")
  endif()
  set(missing "")
  foreach(f IN LISTS ZEL_NFE_SCHEMA_FILES)
    if(NOT EXISTS "${folder}/${f}")
      list(APPEND missing "${f}")
    endif()
  endforeach()
  set(${out_folder} "${folder}" PARENT_SCOPE)
  set(${out_missing} "${missing}" PARENT_SCOPE)
endfunction()

# The text that says what is missing and where to get it.
function(zel_nfe_schemas_message folder missing out_text)
  string(REPLACE ";" ", " names "${missing}")
  set(${out_text}
      "The tax authority's schema package PL_009_V4 (NF-e 4.00) is not in ${folder}: missing ${names}. It is published by ${ZEL_NFE_SCHEMAS_SOURCE}. Unpack it into a folder and name that folder with -DZEL_NFE_SCHEMAS=DIR or the environment variable ZEL_NFE_SCHEMAS (see the README, \"Installing a store\"). Without it the invoice service answers every sale with the missing-schemas failure."
      PARENT_SCOPE)
endfunction()
