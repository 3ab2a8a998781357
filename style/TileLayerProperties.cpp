#include "style/TileLayerProperties.h"

namespace vesk::style {

Value valueFromTile(const vesk::style::TileValue &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return Value(*text);
    if (const auto *number = std::get_if<double>(&value))
        return Value(*number);
    return Value(std::get<bool>(value));
}

void TileLayerProperties::assign(const vesk::style::DecodedLayer &layer)
{
    m_keys.resize(layer.keys.size());
    // Only looked up, never added: a tile's keys come from outside, and the
    // process's key table would grow with every new name a server sends.
    // Expressions and text templates intern the names they ask for when the
    // style is read, so a key nobody asked for cannot be asked for.
    for (std::size_t k = 0; k < layer.keys.size(); ++k)
        m_keys[k] = findPropertyKey(layer.keys[k]).value_or(kUnaskedPropertyKey);
    m_values.resize(layer.values.size());
    for (std::size_t v = 0; v < layer.values.size(); ++v)
        m_values[v] = valueFromTile(layer.values[v]);
    m_tags = layer.tags.data();
}

} // namespace vesk::style
