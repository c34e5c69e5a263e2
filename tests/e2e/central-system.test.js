// The test central system as a process, with an ocpp-rpc client in the station's place:
// stamps on its events, answers held until released, and its strict check of decimals.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { RPCClient } = require('ocpp-rpc');

const kWaitMs = 10000;

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The server process with its files and the events it reported so far.
class Server {
    static async start() {
        const s = new Server();
        s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'central-system-'));
        s.control = path.join(s.dir, 'control');
        s.commands = path.join(s.dir, 'commands');
        s.port = await freePort();
        s.events = [];
        s.waiters = [];
        s.child = spawn(process.execPath, [path.join(__dirname, 'central-system.js'), '--port',
                                           String(s.port), '--control', s.control, '--commands',
                                           s.commands],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
        let pending = '';
        s.child.stdout.on('data', (chunk) => {
            pending += chunk;
            let end;
            while ((end = pending.indexOf('\n')) >= 0) {
                s.events.push(JSON.parse(pending.slice(0, end)));
                pending = pending.slice(end + 1);
                s.waiters = s.waiters.filter((w) => !w());
            }
        });
        await s.waitFor((e) => e.event === 'listening');
        return s;
    }

    // The first event that matches, once it is there.
    waitFor(match) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(Error('no such event in time')), kWaitMs);
            const check = () => {
                const found = this.events.find(match);
                if (found) {
                    clearTimeout(timer);
                    resolve(found);
                }
                return found !== undefined;
            };
            if (!check()) this.waiters.push(check);
        });
    }

    setControl(control) {
        fs.writeFileSync(`${this.control}.new`, JSON.stringify(control));
        fs.renameSync(`${this.control}.new`, this.control);
    }
    command(command) {
        fs.appendFileSync(this.commands, JSON.stringify(command) + '\n');
    }
    failures() {
        return this.events.filter((e) => e.event === 'failure');
    }
    stop() {
        this.child.kill('SIGTERM');
        fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

async function station(server) {
    const client = new RPCClient({ endpoint: `ws://127.0.0.1:${server.port}`, identity: 'CP1',
                                   protocols: ['ocpp1.6'], reconnect: false });
    await client.connect();
    return client;
}

// Whether promise settles within ms.
function settlesWithin(promise, ms) {
    return Promise.race([promise.then(() => true, () => true),
                         new Promise((resolve) => setTimeout(() => resolve(false), ms))]);
}

test('every event carries its time in milliseconds', async () => {
    const before = Date.now();
    const server = await Server.start();
    try {
        const client = await station(server);
        await client.call('Heartbeat', {});
        await client.close();
        await server.waitFor((e) => e.event === 'disconnected');
        const after = Date.now();
        let last = 0;
        for (const e of server.events) {
            assert.ok(Number.isInteger(e.ms), JSON.stringify(e));
            assert.ok(e.ms >= before - 1000 && e.ms <= after + 1000, JSON.stringify(e));
            assert.ok(e.ms >= last, JSON.stringify(e));
            last = e.ms;
        }
        assert.deepStrictEqual(server.events.map((e) => e.event),
                               ['listening', 'handshake', 'connected', 'inbound', 'call',
                                'disconnected']);
    } finally {
        server.stop();
    }
});

test('a held answer goes only when released, by action and occurrence', async () => {
    const server = await Server.start();
    try {
        server.setControl({ mode: 'answer', hold: [{ action: 'Heartbeat', occurrence: 2 },
                                                   { action: 'Heartbeat', occurrence: 3 }] });
        const client = await station(server);
        // The first Heartbeat and other actions are not held.
        await client.call('Heartbeat', {});
        await client.call('StatusNotification',
                          { connectorId: 1, errorCode: 'NoError', status: 'Available' });

        const second = client.call('Heartbeat', {});
        const held = await server.waitFor((e) => e.event === 'held');
        assert.strictEqual(held.action, 'Heartbeat');
        assert.strictEqual(held.occurrence, 2);
        assert.strictEqual(await settlesWithin(second, 300), false);
        // Released, it follows the control of that moment.
        server.setControl({ mode: 'answer',
                            answers: { Heartbeat: { currentTime: '2031-01-01T00:00:00Z' } },
                            hold: { action: 'Heartbeat', occurrence: 3 } });
        server.command({ id: 1, release: { action: 'Heartbeat', occurrence: 2 } });
        assert.deepStrictEqual(await second, { currentTime: '2031-01-01T00:00:00Z' });
        const released = await server.waitFor((e) => e.event === 'released');
        assert.strictEqual(released.occurrence, 2);
        assert.strictEqual(released.held, true);
        assert.ok(released.ms >= held.ms);

        // Released before it comes: the third is not held at all.
        server.command({ id: 2, release: { action: 'Heartbeat', occurrence: 3 } });
        const early = await server.waitFor((e) => e.event === 'released' && e.occurrence === 3);
        assert.strictEqual(early.held, false);
        await client.call('Heartbeat', {});
        assert.strictEqual(server.events.filter((e) => e.event === 'held').length, 1);
        assert.deepStrictEqual(
            server.events.filter((e) => e.event === 'call').map((e) => [e.action, e.occurrence]),
            [['Heartbeat', 1], ['StatusNotification', 1], ['Heartbeat', 2], ['Heartbeat', 3]]);
        await client.close();
        assert.deepStrictEqual(server.failures(), []);
    } finally {
        server.stop();
    }
});

test('strict validation takes one-decimal numbers exactly', async () => {
    const server = await Server.start();
    try {
        const client = await station(server);
        const limits = [17.7, 1000000003.3, 9.15];
        client.handle('GetCompositeSchedule', () => ({
            status: 'Accepted',
            connectorId: 1,
            chargingSchedule: {
                chargingRateUnit: 'A',
                chargingSchedulePeriod: [{ startPeriod: 0, limit: limits.shift() }],
            },
        }));
        const answers = [];
        for (let id = 1; id <= 3; ++id) {
            server.command({ id, action: 'GetCompositeSchedule',
                             payload: { connectorId: 1, duration: 60 } });
            answers.push(await server.waitFor((e) => e.event === 'answer' && e.id === id));
        }
        const limit = (answer) => answer.result.chargingSchedule.chargingSchedulePeriod[0].limit;
        assert.strictEqual(limit(answers[0]), 17.7);
        assert.strictEqual(limit(answers[1]), 1000000003.3);
        assert.strictEqual(answers[2].result, undefined);
        assert.match(answers[2].error.message, /multipleOf/);
        assert.strictEqual(server.failures().length, 1);
        await client.close();
    } finally {
        server.stop();
    }
});

test('a command line is run only once its line feed is written', async () => {
    const server = await Server.start();
    try {
        const client = await station(server);
        client.handle('GetConfiguration', () => ({ configurationKey: [] }));
        const line = JSON.stringify({ id: 7, action: 'GetConfiguration', payload: {} });
        fs.appendFileSync(server.commands, line.slice(0, 10));
        await new Promise((resolve) => setTimeout(resolve, 200));
        fs.appendFileSync(server.commands, line.slice(10) + '\n');
        const answer = await server.waitFor((e) => e.event === 'answer' && e.id === 7);
        assert.deepStrictEqual(answer.result, { configurationKey: [] });
        assert.strictEqual(server.child.exitCode, null);
        await client.close();
        assert.deepStrictEqual(server.failures(), []);
    } finally {
        server.stop();
    }
});
