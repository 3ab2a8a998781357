/*
 * Runs a user's SQL text over a temporary GDAL copy of a feature set and turns the answer back
 * into feature positions or values. The link between the two sides is the feature id: the copy
 * stores position i as id i, a filter hands those ids back as indices, and a computed row carries
 * its id as ROWID to find its slot. Expressions are first split into lexemes and walked once, and
 * a refusal ends the work before a copy is made. The copy's layer belongs to its dataset, so the
 * dataset must outlive the reading of rows.
 */
#include "geoprocessing/engine/AttributeSql.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <memory>
#include <string_view>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "base/AsciiText.h"
#include "geoprocessing/engine/GdalMemory.h"
#include "gis/GdalSetup.h"
#include "gis/GdalHandles.h"

namespace vesk::geoprocessing {

namespace {

// Has to agree with writeValue, which stores a Boolean as the integer 0 or 1. A field type without
// a case of its own becomes a string column.
OGRFieldType ogrType(vesk::gis::FieldType type)
{
    switch (type) {
    case vesk::gis::FieldType::Integer:
    case vesk::gis::FieldType::Boolean: return OFTInteger64;
    case vesk::gis::FieldType::Double: return OFTReal;
    default: return OFTString;
    }
}

// The case numbers are positions in the Value variant: 1 bool, 2 int64_t, 3 double, 4 Text. If its
// alternatives are reordered, these cases must follow, or std::get throws on the mismatch.
void writeValue(OGRFeature &feature, int index, const vesk::gis::Value &value)
{
    if (vesk::gis::isNull(value)) {
        feature.SetFieldNull(index);
        return;
    }
    switch (value.index()) {
    case 1: feature.SetField(index, static_cast<GIntBig>(std::get<bool>(value) ? 1 : 0)); break;
    case 2: feature.SetField(index, static_cast<GIntBig>(std::get<int64_t>(value))); break;
    case 3: feature.SetField(index, std::get<double>(value)); break;
    case 4: feature.SetField(index, std::get<vesk::gis::Text>(value).c_str()); break;
    // Catches an alternative added to Value later: it is stored as null until it gets a case here.
    default: feature.SetFieldNull(index); break;
    }
}

// GDAL's quiet error handler over one call, the last error reset first.
class QuietGdal {
public:
    // The reset makes sure that a message read inside the scope comes from the guarded call and
    // not from an earlier one. The quiet handler prints nothing, but GDAL still records the
    // message for gdalMessageOr.
    QuietGdal()
    {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    // A copy would pop the handler a second time and take away one that belongs to somebody else.
    QuietGdal(const QuietGdal &) = delete;
    QuietGdal &operator=(const QuietGdal &) = delete;
};

// Returns a copy, because GDAL reuses its message buffer for the next error. The fallback covers
// calls that fail without leaving a message.
std::string gdalMessageOr(const char *fallback)
{
    const char *message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? std::string(message) : std::string(fallback);
}

// ---- The check of SQLite-dialect expressions --------------------------

enum class Token { Word, QuotedName, String, Number, Open, Close, Comma, Dot, Other };

// String literals lose their quotes too, so only `kind` tells the text 'q' from the name "q".
struct Lexeme {
    Token kind;
    std::string text; // a word or a quoted name without its quotes, as written
};

using base::isAsciiDigit;
using base::isAsciiLetter;
using base::isAsciiSpace;

// Bytes from 0x80 up count as letters, which keeps a UTF-8 field name in one word. The cast is
// needed where char is signed, since such bytes would be negative there.
bool wordStart(char c) { return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

bool wordChar(char c) { return wordStart(c) || isAsciiDigit(c) || c == '$'; }

// Splits the text into lexemes; a non-empty return is the refusal.
std::string lex(const std::string &text, std::vector<Lexeme> &out)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Each pass starts at the first unread byte and moves `i` past one lexeme or space. Quotes are
    // tested first, so a semicolon, dot or "--" inside them is plain text to the later tests.
    while (i < n) {
        const char c = text[i];
        if (isAsciiSpace(c)) {
            ++i;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::string body;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (text[j] == close) {
                    // A doubled quote stands for itself (not inside brackets).
                    if (close != ']' && j + 1 < n && text[j + 1] == close) {
                        // For 'it''s' the quote after "it" is followed by another, so one quote is
                        // added, both are skipped and the body ends up as it's.
                        body += close;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                body += text[j++];
            }
            if (!closed)
                return "the expression has a quote that is not closed";
            out.push_back({c == '\'' ? Token::String : Token::QuotedName, std::move(body)});
            i = j + 1;
            continue;
        }
        // A dot counts as part of a number only when a digit follows: ".5" is a Number, while the
        // dot in "q.pop" becomes a Dot lexeme.
        if (isAsciiDigit(c) || (c == '.' && i + 1 < n && isAsciiDigit(text[i + 1]))) {
            std::size_t j = i;
            while (j < n) {
                const char d = text[j];
                // Letters are taken along, so "0x1F" and "1e5" stay whole. A sign is taken only
                // right after an e, as in "2.5e-3"; in "5-3" the number ends at 5. The first
                // character always passes this test, so text[j - 1] is never read before the
                // number's start.
                if (wordChar(d) || d == '.')
                    ++j;
                else if ((d == '+' || d == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E'))
                    ++j;
                else
                    break;
            }
            out.push_back({Token::Number, text.substr(i, j - i)});
            i = j;
            continue;
        }
        if (wordStart(c)) {
            std::size_t j = i;
            while (j < n && wordChar(text[j]))
                ++j;
            out.push_back({Token::Word, text.substr(i, j - i)});
            i = j;
            continue;
        }
        // Comes before the single-character case, which would take the marks one by one. "5 - -1"
        // passes because of the space, but "5--1" is refused as a comment.
        if ((c == '-' && i + 1 < n && text[i + 1] == '-') || (c == '/' && i + 1 < n && text[i + 1] == '*'))
            return "the expression may not hold comments";
        if (c == ';')
            return "the expression may not hold a semicolon outside quotes";
        switch (c) {
        case '(': out.push_back({Token::Open, "("}); break;
        case ')': out.push_back({Token::Close, ")"}); break;
        case ',': out.push_back({Token::Comma, ","}); break;
        case '.': out.push_back({Token::Dot, "."}); break;
        // Operators are split into single characters, so "<=" gives two lexemes. That is enough,
        // as refuseExpression looks at them only where a table name is due.
        default: out.push_back({Token::Other, std::string(1, c)}); break;
        }
        ++i;
    }
    return {};
}

// Compares exactly and the lists are in lower case, so the word must be put in lower case first.
template <std::size_t N>
bool among(const std::string_view (&list)[N], const std::string &word)
{
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// SQL words that may stand before an opening parenthesis without calling
// a function.
constexpr std::string_view keywordsBeforeParenthesis[] = {
    "all",       "and",      "as",      "asc",    "between", "by",     "case",      "cast",   "collate",   "cross", "current",
    "desc",      "distinct", "else",    "end",    "escape",  "except", "exists",    "filter", "following", "from",  "full",
    "glob",      "group",    "groups",  "having", "in",      "inner",  "intersect", "is",     "join",      "left",  "like",
    "limit",     "match",    "natural", "not",    "null",    "offset", "on",        "or",     "order",     "outer", "over",
    "partition", "range",    "regexp",  "rows",   "select",  "then",   "union",     "when"};

// The plain SQL functions an expression may call: text, numbers, dates,
// JSON values, aggregates and window functions. Nothing that reads or
// writes files, opens data sources, loads extensions or goes on the network.
constexpr std::string_view allowedFunctions[] = {
    "abs",          "acos",         "acosh",        "asin",       "asinh",        "atan",
    "atan2",        "atanh",        "avg",          "ceil",       "ceiling",      "char",
    "coalesce",     "concat",       "concat_ws",    "cos",        "cosh",         "count",
    "cume_dist",    "date",         "datetime",     "degrees",    "dense_rank",   "exp",
    "first_value",  "floor",        "format",       "glob",       "group_concat", "hex",
    "ifnull",       "iif",          "instr",        "json",       "json_array",   "json_array_length",
    "json_extract", "json_object",  "json_quote",   "json_type",  "json_valid",   "julianday",
    "lag",          "last_value",   "lead",         "length",     "like",         "likelihood",
    "likely",       "ln",           "log",          "log10",      "log2",         "lower",
    "ltrim",        "max",          "min",          "mod",        "nth_value",    "ntile",
    "nullif",       "octet_length", "percent_rank", "pi",         "pow",          "power",
    "printf",       "quote",        "radians",      "random",     "rank",         "regexp",
    "replace",      "round",        "row_number",   "rtrim",      "sign",         "sin",
    "sinh",         "soundex",      "sqrt",         "stddev_pop", "stddev_samp",  "strftime",
    "string_agg",   "substr",       "substring",    "sum",        "tan",          "tanh",
    "time",         "timediff",     "total",        "trim",       "trunc",        "typeof",
    "unicode",      "unixepoch",    "unlikely",     "upper",      "var_pop",      "var_samp"};

// Words that end the list of tables after FROM.
constexpr std::string_view endOfTables[] = {"where", "group",  "order",     "limit",  "having", "window",
                                            "union", "except", "intersect", "select", "values"};

bool isNameToken(const Lexeme &l) { return l.kind == Token::Word || l.kind == Token::QuotedName; }

// Q, "q" and [q] count as the layer's name; the string 'q' does not.
bool namesTheLayer(const Lexeme &l) { return isNameToken(l) && base::lowerAscii(l.text) == "q"; }

// "/vsi" starts the paths of GDAL's virtual file systems. It is looked for anywhere in the text
// and in either case, so a literal that merely contains it is refused as well.
bool holdsVsiPath(const std::string &text) { return base::lowerAscii(text).find("/vsi") != std::string::npos; }

} // namespace

// Walks the lexemes once from left to right with two pieces of state: a stack with one entry per
// open parenthesis level, and a flag saying that the next lexeme must name a table. The first rule
// broken gives the returned sentence.
std::string refuseExpression(const std::string &expression)
{
    if (expression.size() > maxExpressionBytes)
        return "the expression is too long";
    // The text later goes to GDAL as a C string, which would end at a zero byte, so GDAL would run
    // less than what was checked.
    if (expression.find('\0') != std::string::npos)
        return "the expression could not be read";
    std::vector<Lexeme> tokens;
    if (std::string refusal = lex(expression, tokens); !refusal.empty())
        return refusal;

    // Per parenthesis depth: whether a list of tables after FROM is open.
    std::vector<bool> inTables{false};
    bool expectTable = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Lexeme &t = tokens[i];
        const Lexeme *next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        const Lexeme *previous = i > 0 ? &tokens[i - 1] : nullptr;
        // Quoted names are tested as well as strings, because SQLite may read a double-quoted name
        // that matches no column as a string.
        if ((t.kind == Token::String || t.kind == Token::QuotedName) && holdsVsiPath(t.text))
            return "file paths cannot be used in expressions";
        // Decimal points never get here, since lex keeps them inside Number lexemes.
        if (t.kind == Token::Dot)
            return "names joined by a dot cannot be used; only the fields of this layer can be read";
        // The flag is spent on the one lexeme after FROM, JOIN or a comma between tables. An
        // opening parenthesis is accepted here too, and it then starts a level of its own below.
        if (expectTable) {
            expectTable = false;
            if (t.kind != Token::Open && !namesTheLayer(t))
                return "only this layer can be read: it is called q";
        }
        switch (t.kind) {
        case Token::Open: inTables.push_back(false); break;
        case Token::Close:
            // The bottom entry stands for the text outside all parentheses. For "a) + (b" the
            // stack would lose it at the first parenthesis, although the counts match.
            if (inTables.size() == 1)
                return "the parentheses of the expression do not match";
            inTables.pop_back();
            break;
        case Token::Comma:
            // A comma asks for a table only at a level where FROM is open. In "from q, q" it does;
            // in "max(a, b)" the parenthesis pushed a fresh false, so b is read as an argument.
            if (inTables.back())
                expectTable = true;
            break;
        case Token::Word:
        case Token::QuotedName: {
            const std::string word = base::lowerAscii(t.text);
            const bool callsFunction = next != nullptr && next->kind == Token::Open;
            // Only a bare word can be a keyword here. A quoted name before a parenthesis is looked
            // up as a function, even if it spells one of the keywords.
            if (t.kind == Token::Word && callsFunction && among(keywordsBeforeParenthesis, word))
                ; // a keyword before a parenthesised list or subquery
            else if (callsFunction && !among(allowedFunctions, word))
                return "the function \"" + t.text + "\" cannot be used in expressions";
            // The rest deals with keywords, and a quoted name such as "from" is not one.
            if (t.kind != Token::Word)
                break;
            // In "a is distinct from b" the FROM belongs to a comparison, so b is a value and no
            // table is expected.
            const bool afterDistinct =
                previous != nullptr && previous->kind == Token::Word && base::lowerAscii(previous->text) == "distinct";
            if (word == "from" && !afterDistinct) {
                inTables.back() = true;
                expectTable = true;
            } else if (word == "join") {
                // The list of tables stays as it was: JOIN follows a FROM that has opened it
                // already.
                expectTable = true;
            } else if (word == "in" && next != nullptr && isNameToken(*next) && !namesTheLayer(*next)) {
                // SQLite takes a bare table name after IN, as in "x in q", so that name is tested
                // here. A parenthesised list passes on to the ordinary rules.
                return "only this layer can be read: it is called q";
            } else if (among(endOfTables, word)) {
                // Closes the list so that later commas at this level are not taken for table
                // separators: in "from q order by a, b" no table is expected before b.
                inTables.back() = false;
            }
            break;
        }
        default: break;
        }
    }
    // The text ended right after FROM, JOIN or a comma between tables, so the loop had no further
    // lexeme to test.
    if (expectTable)
        return "only this layer can be read: it is called q";
    if (inTables.size() != 1)
        return "the parentheses of the expression do not match";
    return {};
}

base::Result<MemoryLayer> makeMemoryLayer(const vesk::gis::FeatureSet &set)
{
    using Out = base::Result<MemoryLayer>;
    vesk::gis::ensureGdalSetup();
    GDALDriver *driver = memoryDriver(false);
    if (driver == nullptr) {
        return Out::failure("the in-memory driver is not available");
    }
    // Held by the smart pointer until the very end, so each early return below closes the
    // half-built dataset.
    vesk::gis::DatasetPtr dataset(driver->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset) {
        return Out::failure("the query could not be prepared");
    }
    // The name must stay the same as in namesTheLayer and in the FROM of evaluateExpression's
    // statement.
    OGRLayer *q = dataset->CreateLayer("q", nullptr, wkbNone, nullptr);
    if (q == nullptr) {
        return Out::failure("the query could not be prepared");
    }
    for (const vesk::gis::Field &field : set.fields) {
        OGRFieldDefn definition(field.name.c_str(), ogrType(field.type));
        // Fields are created in the set's order, which lets a value's position serve as its field
        // index when the rows are written.
        if (q->CreateField(&definition, TRUE) != OGRERR_NONE) {
            return Out::failure("the query could not be prepared");
        }
    }
    const int fieldCount = static_cast<int>(set.fields.size());
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const vesk::gis::Feature &source = set.features[i];
        vesk::gis::FeaturePtr feature(OGRFeature::CreateFeature(q->GetLayerDefn()));
        // Set explicitly so that ids start at 0 and equal positions in the set. Both selectWhere
        // and evaluateExpression rely on this to find the feature again.
        feature->SetFID(static_cast<GIntBig>(i));
        // A feature may hold fewer values than there are fields, or more. With three fields and
        // two values the third field is left unset; surplus values are ignored.
        const int count = std::min(fieldCount, static_cast<int>(source.values.size()));
        for (int j = 0; j < count; ++j)
            writeValue(*feature, j, source.values[static_cast<std::size_t>(j)]);
        if (q->CreateFeature(feature.get()) != OGRERR_NONE) {
            return Out::failure("the query could not be prepared");
        }
    }
    // Ownership passes to the caller as a bare pointer. `q` belongs to the dataset and must not be
    // freed on its own.
    return Out::success(MemoryLayer{dataset.release(), q});
}

namespace {

// makeMemoryLayer's copy, owned; none, with the reason added to `result`,
// when it could not be made.
template <class Outcome>
vesk::gis::DatasetPtr ownedMemoryLayer(const vesk::gis::FeatureSet &set, Outcome &result, OGRLayer **layer = nullptr)
{
    const base::Result<MemoryLayer> copy = makeMemoryLayer(set);
    if (!copy.value()) {
        result.addError(copy.error());
        return nullptr;
    }
    // Optional, since evaluateExpression reaches the layer by name through SQL. The pointer is
    // good only while the returned dataset lives.
    if (layer)
        *layer = copy.value()->layer;
    return vesk::gis::DatasetPtr(copy.value()->dataset);
}

} // namespace

OpResult selectWhere(const vesk::gis::FeatureSet &set, const std::string &where, std::vector<std::int64_t> &indices)
{
    OpResult result;
    // Emptied before the first check, so a failure does not leave indices from an earlier call.
    indices.clear();
    if (where.size() > maxExpressionBytes) {
        result.addError("the expression is too long");
        return result;
    }
    if (where.find('\0') != std::string::npos) {
        result.addError("the expression could not be read");
        return result;
    }
    OGRLayer *layer = nullptr;
    const vesk::gis::DatasetPtr dataset = ownedMemoryLayer(set, result, &layer);
    if (!dataset)
        return result;
    OGRErr status = OGRERR_NONE;
    {
        // Covers only the setting of the filter, where GDAL parses the clause. The message is
        // copied into the result before the scope ends.
        const QuietGdal quiet;
        status = layer->SetAttributeFilter(where.c_str());
        if (status != OGRERR_NONE) {
            result.addError(gdalMessageOr("the expression could not be read"));
            return result;
        }
    }
    layer->ResetReading();
    // The id is the position given by makeMemoryLayer, so it goes out as the index unchanged. Each
    // feature is freed before the next is read.
    while (vesk::gis::FeaturePtr feature{layer->GetNextFeature()})
        indices.push_back(feature->GetFID());
    return result;
}

base::Result<std::vector<vesk::gis::Value>> evaluateExpression(const vesk::gis::FeatureSet &set, const std::string &expression)
{
    // Starts with one null per feature, so a feature whose row is missing or null needs no further
    // handling.
    base::Result<std::vector<vesk::gis::Value>> result = base::Result<std::vector<vesk::gis::Value>>::success(
        std::vector<vesk::gis::Value>(set.features.size(), vesk::gis::Value{}));
    if (std::string refusal = refuseExpression(expression); !refusal.empty()) {
        result.addError(std::move(refusal));
        return result;
    }
    const vesk::gis::DatasetPtr dataset = ownedMemoryLayer(set, result);
    if (!dataset)
        return result;
    // Refers into `result`, so the loop below fills the very vector that is returned.
    std::vector<vesk::gis::Value> &values = *result.value();
    // For "pop + 1" this gives SELECT ROWID AS vesk_row, (pop + 1) AS vesk_value FROM q. The
    // parentheses hold the expression to one column, which works only because refuseExpression has
    // matched its own.
    const std::string statement = "SELECT ROWID AS vesk_row, (" + expression + ") AS vesk_value FROM q";
    OGRLayer *rows = nullptr;
    {
        const QuietGdal quiet;
        rows = dataset->ExecuteSQL(statement.c_str(), nullptr, "SQLITE");
        if (rows == nullptr) {
            result.addError(gdalMessageOr("the expression could not be read"));
            return result;
        }
    }
    const std::size_t featureCount = set.features.size();
    rows->ResetReading();
    // Rows are placed by their ROWID and not by counting, since there need not be one per feature:
    // a bare "sum(pop)" gives a single row, and the other features keep their null.
    while (vesk::gis::FeaturePtr row{rows->GetNextFeature()}) {
        if (row->GetFieldCount() < 2)
            continue;
        const GIntBig r = row->GetFieldAsInteger64(0);
        // The id is checked against the set's size before it is used as an index. A null result is
        // skipped, as its slot holds null already.
        if (r < 0 || static_cast<std::uint64_t>(r) >= featureCount || !row->IsFieldSetAndNotNull(1))
            continue;
        vesk::gis::Value value;
        // The type belongs to the result column, not to the single row, so one expression gives
        // the same kind of value for every non-null row.
        switch (row->GetFieldDefnRef(1)->GetType()) {
        case OFTInteger:
        case OFTInteger64: value = static_cast<int64_t>(row->GetFieldAsInteger64(1)); break;
        case OFTReal: value = row->GetFieldAsDouble(1); break;
        default: value = std::string(row->GetFieldAsString(1)); break;
        }
        values[static_cast<std::size_t>(r)] = std::move(value);
    }
    // GDAL wants a result set handed back before its dataset is closed, and `dataset` closes when
    // this function returns. By now the loop has freed the last row.
    dataset->ReleaseResultSet(rows);
    return result;
}

} // namespace vesk::geoprocessing
