#pragma once

#include "common/json/basic_json.h"
#include "common/json/row_source.h"

#include <functional>
#include <memory>
#include <string>

namespace zel::json {

/// Called for each field of each row; may replace the value first.
using FieldCallback = std::function<void(std::size_t field, expr::TValue &value)>;

/// The rows of a source as a tree: an object whose member `name` (the
/// source's own name when empty) is an array with one object per row, members
/// in field order (labels instead of names with `useLabels`; with `asArray`
/// the rows are the root's own elements). NULL prints null, numbers as
/// numbers, blobs and 8-bit memos as Base64 in 76-character lines, dates as
/// dd/mm/yyyy. No rows: no tree (null). An unknown field type raises
/// EBasicJsonError 2; the source's row is restored either way.
std::unique_ptr<TBasicJson> DataSetToBasicJson(RowSource &source, const FieldCallback &callback = {},
                                               bool useLabels = false, const std::string &name = {},
                                               bool asArray = false, const TFormatSettings &settings = {});

} // namespace zel::json
