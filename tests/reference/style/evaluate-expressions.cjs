// Evaluates a table of style expression cases with the reference
// implementation (@maplibre/maplibre-gl-style-spec) and prints one JSON array
// of results, in the order of the table.
//
//   node evaluate-expressions.cjs CASES.json
//
// Each case: {"expr": ..., "mode": "value"|"filter"|"colour"|"number",
// "zoom": n, "props": {...} (absent: no feature properties), "geom": 1|2|3}.
// Each result: {"value": ...} or {"error": "..."}; colours come out as
// {"rgba": [r, g, b, a]} with straight (not premultiplied) channels.
'use strict';

const fs = require('fs');
const path = require('path');
const styleLibrary = require(path.join(__dirname, 'node_modules', '@maplibre', 'maplibre-gl-style-spec'));

const colourProperty = {
    type: 'color',
    'property-type': 'data-driven',
    expression: {interpolated: true, parameters: ['zoom', 'feature']},
};
const numberProperty = {
    type: 'number',
    'property-type': 'data-driven',
    expression: {interpolated: true, parameters: ['zoom', 'feature']},
};

function encode(value) {
    if (value instanceof styleLibrary.Color)
        return {rgba: value.rgb};
    if (value === undefined)
        return null;
    if (Array.isArray(value))
        return value.map(encode);
    return value;
}

function evaluateCase(c) {
    const globals = {zoom: c.zoom === undefined ? 0 : c.zoom};
    const feature = {type: c.geom === undefined ? 0 : c.geom, properties: c.props || {}};
    const mode = c.mode || 'value';
    if (mode === 'filter') {
        const filter = styleLibrary.featureFilter(c.expr, 'case');
        return {value: filter.filter(globals, feature)};
    }
    if (mode === 'colour' || mode === 'number') {
        const propertyType = mode === 'colour' ? colourProperty : numberProperty;
        const expression = styleLibrary.normalizePropertyExpression(c.expr, 'case', propertyType);
        // Errors must surface, not fall back to a default.
        const evaluator = expression.evaluateWithoutErrorHandling || expression.evaluate;
        return {value: encode(evaluator.call(expression, globals, feature))};
    }
    const parsed = styleLibrary.expression.createExpression(c.expr, 'case');
    if (parsed.result === 'error')
        return {error: parsed.value.map((e) => e.message).join('; ')};
    return {value: encode(parsed.value.evaluateWithoutErrorHandling(globals, feature))};
}

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map((c) => {
    try {
        return evaluateCase(c);
    } catch (e) {
        return {error: String(e && e.message ? e.message : e)};
    }
});
process.stdout.write(JSON.stringify(results));
