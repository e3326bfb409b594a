# The tax authority's schema package (PL_009_V4, NF-e 4.00): an outside
# dependency, as a CA bundle is. The project carries no copy; the invoice
# service validates every note against it. Looked for, in this order:
#   1. the cache variable ZEL_NFE_SCHEMAS (cmake -DZEL_NFE_SCHEMAS=DIR)
#   2. the environment variable ZEL_NFE_SCHEMAS (at configure and at install)
#   3. the folder ../shared/nfe-schemas/PL_009_V4 beside the project
# The files the invoice service needs of it are the same list as
# invoice_service/schema_package.cpp checks when the service starts.

set(ZEL_NFE_SCHEMAS "" CACHE PATH
    "The tax authority's schema package PL_009_V4 (NF-e 4.00), installed as Cobrel/SchemasNFe")

set(ZEL_NFE_SCHEMA_FILES
    nfe_v4.00.xsd leiauteNFe_v4.00.xsd tiposBasico_v4.00.xsd xmldsig-core-schema_v1.01.xsd
    procNFe_v4.00.xsd enviNFe_v4.00.xsd consStatServ_v4.00.xsd leiauteConsStatServ_v4.00.xsd)
set(ZEL_NFE_SCHEMAS_BESIDE "${CMAKE_SOURCE_DIR}/../shared/nfe-schemas/PL_009_V4")
# Build trees configured before kept the folder beside the project as the
# cache's value, which would hide the environment's choice: that value means
# "not named".
if(ZEL_NFE_SCHEMAS STREQUAL ZEL_NFE_SCHEMAS_BESIDE)
  set(ZEL_NFE_SCHEMAS "" CACHE PATH
      "The tax authority's schema package PL_009_V4 (NF-e 4.00), installed as Cobrel/SchemasNFe" FORCE)
endif()
set(ZEL_NFE_SCHEMAS_SOURCE
    "the Portal Nacional da NF-e (https://www.nfe.fazenda.gov.br/portal), Documentos > Esquemas XML, the package PL_009_V4")

include(${CMAKE_CURRENT_LIST_DIR}/nfe_schemas_functions.cmake)
