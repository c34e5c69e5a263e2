// The OCPP 1.6 validator of ocpp-rpc's strict mode, with an exact "multipleOf": a number is
// taken as the decimal its shortest text spells (the text a JSON sender wrote), so 9.1 and
// 1000000003.3 are multiples of 0.1 and 9.15 or 9.10000001 are not. ocpp-rpc's own check
// divides binary fractions and compares with a fixed tolerance, which lets near misses pass
// and refuses exact multiples above about 10^9.
'use strict';

const { createValidator } = require('./ocpp-rpc-16');
const schemas = require('ocpp-rpc/lib/schemas/ocpp1_6.json');

// x as { digits, scale } with x = digits × 10^-scale; null when x is not finite.
function decimal(x) {
    const parts = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(x));
    if (!parts) return null;
    const fraction = parts[3] ?? '';
    let digits = BigInt(parts[1] + parts[2] + fraction);
    let scale = fraction.length - Number(parts[4] ?? 0);
    if (scale < 0) {
        digits *= 10n ** BigInt(-scale);
        scale = 0;
    }
    return { digits, scale };
}

// Whether value is a whole multiple of divisor, both read as decimals.
function isMultipleOf(value, divisor) {
    const x = decimal(value);
    const d = decimal(divisor);
    if (!x || !d || d.digits === 0n) return false;
    const scale = Math.max(x.scale, d.scale);
    const widen = (n) => n.digits * 10n ** BigInt(scale - n.scale);
    return widen(x) % widen(d) === 0n;
}

// A validator for RPCServer's strictModeValidators; it replaces the stock one of ocpp1.6.
function createOcpp16Validator() {
    const validator = createValidator('ocpp1.6', schemas);
    const ajv = validator._ajv;
    ajv.removeKeyword('multipleOf');
    ajv.addKeyword({
        keyword: 'multipleOf',
        type: 'number',
        errors: false,
        metaSchema: { type: 'number' },
        compile: (divisor) => (data) => isMultipleOf(data, divisor),
    });
    return validator;
}

module.exports = { createOcpp16Validator, isMultipleOf };
