#pragma once

#include "common/json/basic_json.h"
#include "common/json/row_source.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

/// The rows of a source as compact JSON text written straight from it, a
/// row at a time, without the tree: the text DataSetToBasicJson(source, {},
/// false, name)->ToJson() gives (a repeated column name holds the first one's
/// place with the last one's value, as there), for a source whose columns all
/// have names. The loads of the store server write hundreds of thousands of
/// values this way. Fields named in `blanked` (in capitals) are written as an
/// empty text unless NULL.
class DataSetTextWriter {
public:
    explicit DataSetTextWriter(RowSource &source, const std::set<std::string> &blanked = {},
                               const TFormatSettings &settings = {});

    /// Appends the current row's object.
    void AppendRow(std::string &out) const;
    /// Appends {"name":[rows]} with every row from the first; appends
    /// nothing and answers false when there is none. The source's row is
    /// restored either way.
    bool AppendDataSet(const std::string &name, std::string &out) const;

private:
    struct Slot {
        std::size_t field;
        std::string key;   // the member's name, quoted, with its colon
        bool blanked;
    };
    RowSource &m_source;
    TFormatSettings m_settings;
    std::vector<Slot> m_slots;
};

} // namespace zel::json
