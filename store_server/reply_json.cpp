/*
 * Builds the error reply as a JSON tree, so quotes and line breaks in the texts are escaped, and
 * formats the log stamp.
 */
#include "store_server/reply_json.h"

#include "common/json/basic_json.h"
#include "common/util/datetime.h"

namespace zel::halvex {

std::string ErroCarga(const std::string &erro, const std::string &carga)
{
    json::TBasicObject root;
    json::TBasicJson &dados = root.GetValues("dados");
    dados.SetValues("erro", std::make_unique<json::TBasicString>(erro));
    dados.SetValues("carga", std::make_unique<json::TBasicString>(carga));
    return root.ToJson();
}

std::string DataHoraLog()
{
    // Minutes are "nn", since "mm" here is the month.
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", Now());
}

} // namespace zel::halvex
