#pragma once

#include <cstdint>

// The range of a checkout's own ids (its sales and cash sessions) that the
// store server takes and hands back. The checkout's ids are INTEGER columns
// filled by its generators: one moved to the top of that range by a number
// from elsewhere (a load, an upload's reply) would leave no id for the next
// sale. A copy of a checkout holding the store key could send such a number
// on purpose; the ceilings below keep it from stopping the real checkout.
namespace zel::retorno {

/// The highest sale or session id of a checkout the back office stores:
/// an upload above it is refused by name.
inline constexpr std::int64_t kMaiorIdDoPdv = 2'000'000'000;

/// The highest "last id" a load hands to a checkout and the agent moves its
/// generators to before any refusal: a back-office id above it is left out,
/// and what is left above it (100 million ids) stays free for the
/// checkout's own next sales. A row the upload refuses because another
/// holds its id is moved past every id of its point of sale up to
/// kMaiorIdDoPdv instead, so that ids planted above this ceiling cannot
/// refuse it again.
inline constexpr std::int64_t kMaiorUltimoId = 1'900'000'000;

} // namespace zel::retorno
