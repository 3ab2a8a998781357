#pragma once

#include <QString>

#include <optional>

#include "gis/FeatureSet.h"

namespace vesk::gis::document {

// The one reading of typed text into an attribute value, shared by every
// editor of attribute values (the attribute table, the item pane), so the
// same text gives the same value everywhere.
//
// The text is trimmed first; an empty text is null for every type.
// - Integer: base-10 64-bit text; otherwise any number JavaScript's Number()
//   reads ("4.5", "1e3", "0x1A"), rounded half away from zero. A number
//   outside the 64-bit range ("9223372036854775808", "1e30") is null.
// - Double: any number Number() reads; one beyond the double range is null.
// - Boolean: true for "true" and "yes" in any letter case and for "1";
//   false for every other text.
// - Text, Date and unknown types: the trimmed text as UTF-8.
// Numbers are read without regard to the locale ("12,5" is no number).
struct FieldTextValue {
    vesk::gis::Value value;
    // Set, and `value` null, when a numeric field was given text that is no
    // number: such text is refused and nothing may be stored.
    QString refusal;

    bool refused() const { return !refusal.isEmpty(); }
};

FieldTextValue valueFromFieldText(const QString &text, vesk::gis::FieldType type);

// The value a field editor starts from: empty for null, else the text of
// valueToText in its shortest form.
QString fieldValueText(const vesk::gis::Value &value);

} // namespace vesk::gis::document
