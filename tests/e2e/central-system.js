#!/usr/bin/env node
// Test central system: an ocpp-rpc server in strict mode on 127.0.0.1 that answers the
// charge point's ten calls. Every event goes to standard output as one JSON line, with "ms",
// the time of the event in milliseconds since the epoch (monotonic within one run):
//   {"event":"listening","port":N}
//   {"event":"connected","identity":..,"protocol":..,"password":..,"authorization":..}
//   {"event":"call","identity":..,"action":..,"occurrence":N,"payload":{..}}
//                                         N: the N-th call of the action in this run (from 1)
//   {"event":"held","identity":..,"action":..,"occurrence":N}      its answer waits (see hold)
//   {"event":"released","action":..,"occurrence":N,"held":true}   a release was taken; held:
//                                         false when that call has not come yet
//   {"event":"disconnected","identity":..}
//   {"event":"failure","reason":..}   strict-validation failure or no "ocpp1.6"
//   {"event":"sent","id":..,"action":..}            a call of the commands file goes out
//   {"event":"answer","id":..,"action":..,"result":{..}}       the charge point's answer
//   {"event":"answer","id":..,"action":..,"error":{"code":..,"message":..}} or its CALLERROR
//   {"event":"inbound","identity":..,"message":".."}          every frame received (text)
// Usage: central-system.js --port N [--host ADDRESS] [--control FILE] [--commands FILE]
//                          [--tls CERT KEY]
// The commands file (JSON lines, polled; each line is run once on the connected client):
//   {"id":1,"action":"Reset","payload":{"type":"Hard"},"timeoutMs":3000}  a strict call
//   {"id":2,"raw":"[2,\"x\",\"Foo\",{}]"}                           a frame sent as is
//   {"id":3,"release":{"action":"Authorize","occurrence":2}}     lets a held answer go (needs
//                             no client); given before that call comes, it is not held at all
// The control file (JSON, read at every call; missing means "answer") sets the behaviour:
//   {"mode":"answer"}                              answer as the schema wants
//   {"mode":"answer","answers":{"BootNotification":{"status":"Pending","interval":2}}}
//                                                  answer these actions with these payloads
//                                                  ("currentTime":"now" is the server's time)
//   {"mode":"callerror","errorCode":"NotSupported"} answer with a CALLERROR
//   {"mode":"silent"}                              never answer (a PDU time-out)
//   {"mode":"drop"}                                drop the connection at once
//   {"mode":"callfirst","action":..,"payload":{..}} call the charge point first, then answer
// Beside any mode, "hold" (one object or a list) holds the answer of the given call until
// its release; the answer then follows the control file of that moment:
//   {"mode":"answer","hold":{"action":"Authorize","occurrence":2}}
// Strict validation takes a number as the decimal it spells ("multipleOf": 0.1 takes 9.1).
// Ends on SIGTERM, or when the process that started it is gone.
'use strict';

const fs = require('fs');
const https = require('https');
const { RPCServer, createRPCError } = require('./ocpp-rpc-16');
const { createOcpp16Validator } = require('./ocpp16-validator');

function parseArgs(argv) {
    const args = { port: 0, host: '127.0.0.1', control: null, commands: null, tls: null };
    for (let i = 0; i < argv.length; ++i) {
        if (argv[i] === '--port') args.port = Number(argv[++i]);
        else if (argv[i] === '--host') args.host = argv[++i];
        else if (argv[i] === '--control') args.control = argv[++i];
        else if (argv[i] === '--commands') args.commands = argv[++i];
        else if (argv[i] === '--tls') args.tls = { cert: argv[++i], key: argv[++i] };
        else throw Error(`unknown argument ${argv[i]}`);
    }
    if (!Number.isInteger(args.port) || args.port <= 0) throw Error('--port N is required');
    return args;
}

// A reader that went away (a benchmark keeps only the first line) does not end the server.
process.stdout.on('error', () => {});

function emit(event) {
    const ms = Math.round(performance.timeOrigin + performance.now());
    process.stdout.write(JSON.stringify({ ...event, ms }) + '\n');
}

function readControl(file) {
    if (!file) return { mode: 'answer' };
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (err) {
        return { mode: 'answer' };
    }
}

const now = () => new Date().toISOString();
const accepted = () => ({ idTagInfo: { status: 'Accepted', parentIdTag: 'PARENT1' } });

// Schema-valid answers of the ten calls.
const answers = {
    Authorize: () => accepted(),
    BootNotification: () => ({ status: 'Accepted', currentTime: '2030-01-02T03:04:05.000Z', interval: 300 }),
    DataTransfer: (p) => ({ status: 'Accepted', data: `echo:${p.data ?? ''}` }),
    DiagnosticsStatusNotification: () => ({}),
    FirmwareStatusNotification: () => ({}),
    Heartbeat: () => ({ currentTime: '2030-01-02T03:04:05.000Z' }),
    MeterValues: () => ({}),
    StartTransaction: () => ({ transactionId: 4711, ...accepted() }),
    StatusNotification: () => ({}),
    StopTransaction: () => accepted(),
};

// Held answers, by action and occurrence: those waiting for their release, and releases
// that came before their call.
const holdKey = (action, occurrence) => `${action}#${occurrence}`;
const waiting = new Map();
const releasedEarly = new Set();

function holds(control, action, occurrence) {
    return [].concat(control.hold ?? [])
        .some((h) => h && h.action === action && h.occurrence === occurrence);
}

function release(target) {
    const key = holdKey(target.action, target.occurrence);
    const resume = waiting.get(key);
    emit({ event: 'released', action: target.action, occurrence: target.occurrence,
           held: resume !== undefined });
    if (resume) {
        waiting.delete(key);
        resume();
    } else {
        releasedEarly.add(key);
    }
}

// Waits for the release of a held call; false when it was released already.
async function holdAnswer(identity, action, occurrence) {
    const key = holdKey(action, occurrence);
    if (releasedEarly.delete(key)) return false;
    emit({ event: 'held', identity, action, occurrence });
    await new Promise((resume) => waiting.set(key, resume));
    return true;
}

// Runs a command of the commands file on client; reports the answer.
async function runCommand(client, command) {
    if (command.raw !== undefined) {
        client.sendRaw(command.raw);
        return;
    }
    emit({ event: 'sent', id: command.id, action: command.action });
    try {
        const result = await client.call(command.action, command.payload ?? {},
                                         { callTimeoutMs: command.timeoutMs ?? 10000 });
        emit({ event: 'answer', id: command.id, action: command.action, result });
    } catch (err) {
        emit({ event: 'answer', id: command.id, action: command.action,
               error: { code: err.rpcErrorCode ?? err.constructor.name, message: err.message } });
    }
}

// Polls the commands file and runs its new lines: releases at once, the others on the latest
// client once there is one.
function watchCommands(file, latestClient) {
    let done = 0;
    setInterval(() => {
        const client = latestClient();
        let lines;
        try {
            // Only whole lines: a line still being appended has no line feed yet.
            lines = fs.readFileSync(file, 'utf8').split('\n').slice(0, -1)
                .filter((l) => l.trim() !== '');
        } catch (err) {
            return;
        }
        for (; done < lines.length; ++done) {
            const command = JSON.parse(lines[done]);
            if (command.release !== undefined) release(command.release);
            else if (client) runCommand(client, command);
            else break;
        }
    }, 20);
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const server = new RPCServer({
        protocols: ['ocpp1.6'],
        strictMode: true,
        strictModeValidators: [createOcpp16Validator()],
        pingIntervalMs: 0,
    });

    server.auth((accept, reject, handshake) => {
        emit({
            event: 'handshake',
            identity: handshake.identity,
            protocols: [...handshake.protocols],
            endpoint: handshake.endpoint,
        });
        accept();
    });

    let latest = null;
    const occurrences = new Map();
    if (args.commands) watchCommands(args.commands, () => latest);

    server.on('client', (client) => {
        latest = client;
        const handshake = client.handshake;
        emit({
            event: 'connected',
            identity: client.identity,
            protocol: client.protocol ?? null,
            password: handshake.password === undefined ? null : handshake.password.toString('utf8'),
            authorization: handshake.headers.authorization ?? null,
        });
        if (client.protocol !== 'ocpp1.6') {
            emit({ event: 'failure', reason: `subprotocol ${client.protocol} instead of ocpp1.6` });
            client.close({ force: true });
            return;
        }
        client.on('strictValidationFailure', (e) => {
            emit({ event: 'failure', reason: `strict validation of ${e.method}: ${e.error.message}`,
                   payload: e.params });
        });
        client.on('close', () => {
            if (latest === client) latest = null;
            emit({ event: 'disconnected', identity: client.identity });
        });
        client.on('message', ({ message, outbound }) => {
            if (!outbound)
                emit({ event: 'inbound', identity: client.identity, message: message.toString() });
        });

        client.handle(async ({ method, params }) => {
            const occurrence = (occurrences.get(method) ?? 0) + 1;
            occurrences.set(method, occurrence);
            emit({ event: 'call', identity: client.identity, action: method, occurrence,
                   payload: params });
            let control = readControl(args.control);
            if (holds(control, method, occurrence) &&
                await holdAnswer(client.identity, method, occurrence))
                control = readControl(args.control);
            switch (control.mode) {
            case 'callerror':
                throw createRPCError(control.errorCode ?? 'GenericError', 'as asked', {});
            case 'silent':
                return new Promise(() => {});
            case 'drop':
                client.close({ force: true });
                return new Promise(() => {});
            case 'callfirst':
                await runCommand(client, { id: `${method}-first`, action: control.action,
                                           payload: control.payload ?? {} });
                return answers[method](params);
            default: {
                const given = control.answers && control.answers[method];
                if (given) {
                    const payload = { ...given };
                    if (payload.currentTime === 'now') payload.currentTime = now();
                    return payload;
                }
                const answer = answers[method];
                if (!answer) throw createRPCError('NotImplemented', `no ${method}`);
                return answer(params);
            }
            }
        });
    });

    let httpServer;
    if (args.tls) {
        httpServer = https.createServer({
            cert: fs.readFileSync(args.tls.cert),
            key: fs.readFileSync(args.tls.key),
        });
        httpServer.on('upgrade', server.handleUpgrade);
        await new Promise((resolve, reject) => {
            httpServer.once('error', reject);
            httpServer.listen(args.port, args.host, resolve);
        });
    } else {
        httpServer = await server.listen(args.port, args.host);
    }
    emit({ event: 'listening', port: httpServer.address().port });

    process.on('SIGTERM', async () => {
        await server.close({ force: true });
        httpServer.close();
        process.exit(0);
    });
    // A test that dies without stopping its server must not leave it behind (it would keep
    // the test's IPC namespace, and its queue memory, alive).
    const parent = process.ppid;
    setInterval(() => {
        if (process.ppid !== parent) process.exit(0);
    }, 500);
}

main().catch((err) => {
    emit({ event: 'failure', reason: `server: ${err.message}` });
    process.exit(1);
});
