// The reference side of the expression benchmark: compiles each expression of
// a workload with @maplibre/maplibre-gl-style-spec once, then evaluates every
// expression for every feature, over and over, and prints the time per
// evaluation.
//
//   node bench-expressions.cjs WORKLOAD.json
//
// Workload: {"zoom": z, "expressions": [{"expr", "mode"}], "features":
// [{"props", "geom"}]}; modes as in evaluate-expressions.cjs.
// Output: {"nsPerEvaluation": n, "evaluations": count}.
'use strict';

const fs = require('fs');
const path = require('path');
const styleLibrary = require(path.join(__dirname, 'node_modules', '@maplibre', 'maplibre-gl-style-spec'));

const workload = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const propertyType = (type) => ({
    type,
    'property-type': 'data-driven',
    expression: {interpolated: true, parameters: ['zoom', 'feature']},
});

const evaluators = workload.expressions.map((e) => {
    if (e.mode === 'filter') {
        const filter = styleLibrary.featureFilter(e.expr, 'bench');
        return (globals, feature) => filter.filter(globals, feature);
    }
    if (e.mode === 'colour' || e.mode === 'number') {
        const expression = styleLibrary.normalizePropertyExpression(e.expr, 'bench', propertyType(e.mode === 'colour' ? 'color' : 'number'));
        return (globals, feature) => expression.evaluate(globals, feature);
    }
    const parsed = styleLibrary.expression.createExpression(e.expr, 'bench');
    if (parsed.result === 'error')
        throw new Error(JSON.stringify(e.expr) + ': ' + parsed.value.map((x) => x.message).join('; '));
    return (globals, feature) => parsed.value.evaluate(globals, feature);
});
const features = workload.features.map((f) => ({type: f.geom, properties: f.props}));
const globals = {zoom: workload.zoom};

let sink = 0;
function pass() {
    for (const feature of features) {
        for (const evaluate of evaluators) {
            const value = evaluate(globals, feature);
            if (value)
                ++sink;
        }
    }
}

function timeFor(milliseconds) {
    let passes = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    do {
        pass();
        ++passes;
        elapsed = process.hrtime.bigint() - start;
    } while (elapsed < BigInt(milliseconds) * 1000000n);
    return {passes, elapsed: Number(elapsed)};
}

timeFor(500); // let the JIT settle
const {passes, elapsed} = timeFor(2000);
const evaluations = passes * features.length * evaluators.length;
process.stdout.write(JSON.stringify({nsPerEvaluation: elapsed / evaluations, evaluations, sink: sink > 0}));
