// ocpp-rpc for a peer that speaks OCPP 1.6 only. Loaded, the package builds its stock
// validators of three protocol versions from 1.6 MB of schemas, most of its start-up time;
// a peer here brings its own 1.6 validator, which takes the stock one's place, so the stock
// list is loaded empty. Strict mode still checks every message against the 1.6 schemas.
'use strict';

const Module = require('module');

const stockList = require.resolve('ocpp-rpc/lib/standard-validators');
if (!require.cache[stockList]) {
    const empty = new Module(stockList, module);
    empty.filename = stockList;
    empty.loaded = true;
    empty.exports = [];
    require.cache[stockList] = empty;
}

module.exports = require('ocpp-rpc');
