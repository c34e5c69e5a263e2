#!/usr/bin/env node
// Checks OCPP 1.6 payloads against ocpp-rpc's own schemas, as the test central system's
// strict mode does.
// Usage: node validate-payloads.js FILE...
// Each FILE holds a JSON array of {"name": text, "schema": "urn:<Action>.req|conf",
// "payload": object}. Prints every invalid payload; exits 1 when there is one, 2 on bad input.
'use strict';

const fs = require('fs');
const { createOcpp16Validator } = require('./ocpp16-validator');

const validator = createOcpp16Validator();

function check(entry) {
    try {
        validator.validate(entry.schema, entry.payload);
        return null;
    } catch (err) {
        return `${err.rpcErrorCode || err.name}: ${err.message}`;
    }
}

function main(files) {
    if (files.length === 0) {
        console.error('usage: validate-payloads.js FILE...');
        return 2;
    }
    let checked = 0;
    let invalid = 0;
    for (const file of files) {
        let entries;
        try {
            entries = JSON.parse(fs.readFileSync(file, 'utf8'));
        } catch (err) {
            console.error(`${file}: ${err.message}`);
            return 2;
        }
        if (!Array.isArray(entries)) {
            console.error(`${file}: not an array of payloads`);
            return 2;
        }
        for (const entry of entries) {
            const problem = check(entry);
            ++checked;
            if (problem) {
                ++invalid;
                console.log(`INVALID ${entry.name} (${entry.schema}): ${problem}`);
                console.log(`  payload: ${JSON.stringify(entry.payload)}`);
            }
        }
    }
    console.log(`${checked} payloads checked, ${invalid} invalid`);
    return invalid ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
