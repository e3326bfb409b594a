#include "sync_agent/set_classes.h"

#include "common/json/basic_json.h"
#include "common/log/log.h"

namespace zel::lumaro {

std::unique_ptr<TSetClasses> TSetClasses::Ler(std::string_view text)
{
    persist::InstallJsonAccessor();
    try {
        auto tree = json::StrToBasicJson(text);
        auto carga = std::make_unique<TSetClasses>();
        if (!tree || !tree->ToObject(carga->Self(), carga->GetMeta(), {}))
            return nullptr;
        return carga;
    } catch (const std::exception &e) {
        WriteLog(std::string("Resposta de carga ilegível: ") + e.what());
        return nullptr;
    }
}

} // namespace zel::lumaro
