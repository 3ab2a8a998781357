// The reference side of the expression benchmark: compiles each expression of
// a workload with @maplibre/maplibre-gl-style-spec once, then evaluates every
// expression for every feature, pass after pass, and prints the time per
// evaluation in the fastest sample of passes.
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

// Passes for at least `milliseconds`, timed in samples of at least
// SAMPLE_NS each (the same as on our side); the time per pass of the fastest
// sample counts.
const SAMPLE_NS = 50000000;
function fastestPass(milliseconds) {
    let passes = 0;
    let fastest = Infinity;
    let sampleNs = 0;
    let samplePasses = 0;
    const end = process.hrtime.bigint() + BigInt(milliseconds) * 1000000n;
    let now;
    do {
        const passStart = process.hrtime.bigint();
        pass();
        ++passes;
        now = process.hrtime.bigint();
        sampleNs += Number(now - passStart);
        ++samplePasses;
        if (sampleNs >= SAMPLE_NS) {
            fastest = Math.min(fastest, sampleNs / samplePasses);
            sampleNs = 0;
            samplePasses = 0;
        }
    } while (now < end || fastest === Infinity);
    return {passes, fastest};
}

fastestPass(500); // let the JIT settle
const {passes, fastest} = fastestPass(2000);
const evaluationsPerPass = features.length * evaluators.length;
process.stdout.write(JSON.stringify({nsPerEvaluation: fastest / evaluationsPerPass, evaluations: passes * evaluationsPerPass,
                                     sink: sink > 0}));
