// The strict validator of the test central system, from a table: "multipleOf": 0.1 taken
// exactly, every other schema rule as ocpp-rpc keeps it.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { createOcpp16Validator, isMultipleOf } = require('./ocpp16-validator');

const validator = createOcpp16Validator();

// The RPC error code the validator refuses with, or null when the payload passes.
function refusal(schema, payload) {
    try {
        validator.validate(schema, payload);
        return null;
    } catch (err) {
        return err.rpcErrorCode ?? err.name;
    }
}

// A charging schedule whose one period has the limit and which has the minimum rate.
function schedule(limit, minChargingRate) {
    const s = { chargingRateUnit: 'A', chargingSchedulePeriod: [{ startPeriod: 0, limit }] };
    if (minChargingRate !== undefined) s.minChargingRate = minChargingRate;
    return s;
}
const composite = (s) => ({ status: 'Accepted', connectorId: 1,
                            scheduleStart: '2030-01-02T03:04:05Z', chargingSchedule: s });
const profile = (s) => ({ connectorId: 1, csChargingProfiles: {
    chargingProfileId: 1, stackLevel: 0, chargingProfilePurpose: 'TxDefaultProfile',
    chargingProfileKind: 'Absolute', chargingSchedule: s } });

const limits = [
    { name: 'one decimal', limit: 9.1, code: null },
    { name: 'one decimal that divides inexactly in binary', limit: 17.7, code: null },
    { name: 'the step itself', limit: 0.1, code: null },
    { name: 'a whole number written with a decimal', limit: 230.0, code: null },
    { name: 'zero', limit: 0, code: null },
    { name: 'a negative one decimal', limit: -2.3, code: null },
    { name: 'one decimal above a billion', limit: 1000000003.3, code: null },
    { name: 'two decimals', limit: 9.15, code: 'OccurenceConstraintViolation' },
    { name: 'two decimals beside a valid limit', limit: 17.75,
      code: 'OccurenceConstraintViolation' },
    { name: 'half the step', limit: 0.05, code: 'OccurenceConstraintViolation' },
    { name: 'a near miss', limit: 9.10000001, code: 'OccurenceConstraintViolation' },
    { name: 'a near miss of a whole number', limit: 230.00000001,
      code: 'OccurenceConstraintViolation' },
    { name: 'a tiny number', limit: 1e-7, code: 'OccurenceConstraintViolation' },
];

for (const c of limits) {
    test(`limit ${c.limit}: ${c.name}`, () => {
        const limit = schedule(c.limit);
        assert.strictEqual(refusal('urn:GetCompositeSchedule.conf', composite(limit)), c.code);
        assert.strictEqual(refusal('urn:SetChargingProfile.req', profile(limit)), c.code);
        assert.strictEqual(
            refusal('urn:GetCompositeSchedule.conf', composite(schedule(10, c.limit))), c.code);
    });
}

const otherRules = [
    { name: 'a limit given as text', payload: composite(schedule('9.1')),
      code: 'TypeConstraintViolation' },
    { name: 'a period without its start', payload: composite({
        chargingRateUnit: 'A', chargingSchedulePeriod: [{ limit: 9.1 }] }),
      code: 'OccurenceConstraintViolation' },
    { name: 'a key the schema does not know', payload: composite({
        ...schedule(9.1), extra: 1 }), code: 'PropertyConstraintViolation' },
    { name: 'a rate unit outside its list', payload: composite({
        ...schedule(9.1), chargingRateUnit: 'kW' }), code: 'FormatViolation' },
    { name: 'a start time that is no date-time', payload: {
        ...composite(schedule(9.1)), scheduleStart: 'tomorrow' }, code: 'FormatViolation' },
];

for (const c of otherRules) {
    test(`still refused: ${c.name}`, () => {
        assert.strictEqual(refusal('urn:GetCompositeSchedule.conf', c.payload), c.code);
    });
}

test('multiples of other steps, read as decimals', () => {
    const cases = [
        [1.5, 0.5, true], [0.3, 0.1, true], [0.30000000000000004, 0.1, false],
        [1e21, 0.1, true], [1.5e21, 7, false], [6, 1.5, true], [6.1, 1.5, false],
        [Infinity, 0.1, false], [1, 0, false],
    ];
    for (const [value, divisor, expected] of cases)
        assert.strictEqual(isMultipleOf(value, divisor), expected, `${value} / ${divisor}`);
});
