#!/usr/bin/env python3
"""Networks of real dravenholtd processes on 127.0.0.1, driven and read over their RPC.

Usage: netsim.py --node PATH --helper PATH SCENARIO

Each node gets a fresh data folder and its own ports. Sizes come from the environment:
  DRAVENHOLT_NET_NODES       nodes in a network (default 4)
  DRAVENHOLT_NET_BLOCKS      chain length the late joiner downloads (default 100)
  DRAVENHOLT_NET_TIME_SCALE  factor on every time bound (default 1; 4 under ASAN_OPTIONS)
  DRAVENHOLT_NET_KEEP        keep the data folders when set
A scenario prints its figures as "FIGURE name: value" lines and ends with status 0 on success.
"""

import argparse
import http.client
import json
import os
import random
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

NODES = int(os.environ.get("DRAVENHOLT_NET_NODES", "4"))
BLOCKS = int(os.environ.get("DRAVENHOLT_NET_BLOCKS", "100"))
TIME_SCALE = float(os.environ.get("DRAVENHOLT_NET_TIME_SCALE", "4" if "ASAN_OPTIONS" in os.environ else "1"))
UNDER_ASAN = "ASAN_OPTIONS" in os.environ
# A coinbase output may be spent once this many blocks follow it.
UNLOCK_WINDOW = 60
# Twice the target block time: the difficulty then stays at 1 whatever the jitter.
BLOCK_SPACING = 240


class failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise failure(text)


def log(text):
    print(time.strftime("%H:%M:%S"), text, flush=True)


def figure(name, value):
    print("FIGURE %s: %s" % (name, value), flush=True)


def wait_until(what, predicate, timeout, interval=0.2):
    """Polls predicate until it returns a true value; fails with `what` after timeout seconds."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, http.client.HTTPException, ValueError, KeyError) as e:
            last_error = e
        time.sleep(interval)
    raise failure("timed out waiting for %s (last error: %s)" % (what, last_error))


# Ports outside the kernel's ephemeral range, so an outgoing connection never takes one of them
# between the check and the node's bind.
_used_ports = set()


def free_port():
    while True:
        port = random.randint(20000, 32000)
        if port in _used_ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _used_ports.add(port)
        return port


class helper:
    """The C++ helper process: accounts, finished block templates, coinbase spends."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()

    def ask(self, *words):
        with self.lock:
            self.proc.stdin.write(" ".join(str(w) for w in words) + "\n")
            self.proc.stdin.flush()
            answer = self.proc.stdout.readline().split()
        check(answer and answer[0] == "ok", "helper %s: %s" % (words[0], " ".join(answer)))
        return answer[1:]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class node:
    """One dravenholtd process with its data folder and ports; they survive restarts."""

    def __init__(self, net, name, console=False):
        self.net = net
        self.name = name
        self.data_dir = os.path.join(net.root, name)
        os.makedirs(self.data_dir)
        self.p2p_port = free_port()
        self.rpc_port = free_port()
        self.console = console
        self.proc = None
        self.runs = 0
        self.extra = []  # more options for every start

    @property
    def address(self):
        return "127.0.0.1:%d" % self.p2p_port

    def log_path(self, run=None):
        return os.path.join(self.data_dir, "out.%d.log" % (self.runs if run is None else run))

    def start(self, peers=(), exclusive=(), wait=True):
        """Starts the process; peers go to add-peer, exclusive to add-exclusive-node."""
        check(self.proc is None, "%s already runs" % self.name)
        self.runs += 1
        args = [self.net.node_path, "--data-dir=" + self.data_dir, "--p2p-bind-ip=127.0.0.1",
                "--p2p-bind-port=%d" % self.p2p_port, "--rpc-bind-ip=127.0.0.1", "--rpc-bind-port=%d" % self.rpc_port,
                "--allow-local-ip", "--log-file=" + os.path.join(self.data_dir, "dravenholtd.log")]
        if not self.console:
            args.append("--no-console")
        args += ["--add-peer=" + p.address for p in peers]
        args += ["--add-exclusive-node=" + p.address for p in exclusive]
        args += self.extra
        self.out = open(self.log_path(), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE if self.console else subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT, preexec_fn=raise_fd_limit)
        if wait:
            self.wait_rpc()
        return self

    def wait_rpc(self):
        wait_until("%s RPC" % self.name, lambda: self.alive() and self.get("/getheight")["status"] == "OK", 60)

    def alive(self):
        check(self.proc is not None and self.proc.poll() is None,
              "%s is not running (status %s):\n%s" % (self.name, self.proc and self.proc.returncode, self.tail()))
        return True

    def console_line(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def stop(self, expect_status=0):
        """SIGTERM, then waits for the exit and checks its status."""
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(60 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise failure("%s did not stop on SIGTERM:\n%s" % (self.name, self.tail()))
        self.proc = None
        self.out.close()
        check(status == expect_status, "%s stopped with status %s:\n%s" % (self.name, status, self.tail()))

    def kill(self):
        if self.proc is None:
            return
        self.proc.kill()
        self.proc.wait()
        self.proc = None
        self.out.close()

    def text(self, run=None):
        with open(self.log_path(run), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def tail(self, lines=40):
        try:
            return "\n".join(self.text().splitlines()[-lines:])
        except OSError:
            return ""

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    # RPC over loopback HTTP.
    def post(self, uri, body, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=timeout * TIME_SCALE)
        try:
            conn.request("POST", uri, body=json.dumps(body), headers={"Content-Type": "application/json"})
            answer = conn.getresponse()
            data = answer.read()
            check(answer.status == 200, "%s %s: HTTP %d" % (self.name, uri, answer.status))
            return json.loads(data)
        finally:
            conn.close()

    def get(self, uri, timeout=30):
        return self.post(uri, {}, timeout)

    def json_rpc(self, method, params=None, timeout=30):
        answer = self.post("/json_rpc", {"jsonrpc": "2.0", "id": "0", "method": method, "params": params or {}},
                           timeout)
        check("result" in answer, "%s %s: %s" % (self.name, method, answer.get("error")))
        return answer["result"]

    def info(self):
        return self.get("/getinfo")

    def height(self):
        return self.get("/getheight")["height"]

    def top(self):
        """(height of the top block, its id)."""
        header = self.json_rpc("getlastblockheader")["block_header"]
        return header["height"], header["hash"]

    def ready(self):
        """Synchronised: the calls that need it no longer answer BUSY."""
        return self.get("/mining_status")["status"] == "OK"


class network:
    def __init__(self, args):
        self.node_path = args.node
        self.root = tempfile.mkdtemp(prefix="netsim.")
        self.nodes = []
        self.helper = helper(args.helper)
        self.address, self.keys = self.helper.ask("account")
        self.blocks = {}  # block id -> (hex, coinbase id)
        self.keep = bool(os.environ.get("DRAVENHOLT_NET_KEEP"))

    def add(self, name=None, console=False):
        n = node(self, name or "node%d" % len(self.nodes), console)
        self.nodes.append(n)
        return n

    def close(self, ok):
        for n in self.nodes:
            if n.proc is not None:
                if ok:
                    n.stop()
                else:
                    n.kill()
        self.helper.close()
        if ok and not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            log("data folders kept in " + self.root)

    def mine_on(self, n, count=1):
        """Mines count blocks on n from its own templates, one block time apart from the genesis
        block's time 0, so the difficulty stays at its starting value. Returns the new ids."""
        ids = []
        for _ in range(count):
            t = n.json_rpc("getblocktemplate", {"reserve_size": 0, "wallet_address": self.address})
            check(t["status"] == "OK", "%s getblocktemplate: %s" % (n.name, t["status"]))
            height = t["height"]
            block_hex, block_id, coinbase_id = self.helper.ask("mine", t["blocktemplate_blob"], t["difficulty"],
                                                               height, height * BLOCK_SPACING + random.randint(0, 59))
            answer = n.json_rpc("submitblock", [block_hex])
            check(answer["status"] == "OK", "%s submitblock: %s" % (n.name, answer["status"]))
            self.blocks[block_id] = (block_hex, coinbase_id)
            ids.append(block_id)
        return ids

    def spend(self, n, block_id, fee=10 ** 10):
        """A transaction spending the largest output of the coinbase of block_id; (hex, id)."""
        block_hex, coinbase_id = self.blocks[block_id]
        body = ps_encode({"txid": bytes.fromhex(coinbase_id)})
        answer = ps_decode(n.post_binary("/get_o_indexes.bin", body))
        check(answer["status"] == b"OK", "get_o_indexes: %s" % answer["status"])
        indexes = ",".join(str(i) for i in answer["o_indexes"])
        return self.helper.ask("spend", self.keys, block_hex, indexes, fee)

    def send_tx(self, n, tx_hex):
        answer = n.post("/sendrawtransaction", {"tx_as_hex": tx_hex})
        check(answer["status"] == "OK", "%s sendrawtransaction: %s" % (n.name, answer["status"]))

    def wait_same_top(self, nodes, timeout, want=None):
        """Waits until every node has the same top block (want's, if given); returns it."""
        def same():
            tops = [n.top() for n in nodes if n.alive()]
            if len(set(tops)) == 1 and (want is None or tops[0] == want):
                return tops[0]
            return None
        try:
            return wait_until("the same top block on %s" % ", ".join(n.name for n in nodes), same, timeout, 0.25)
        except failure:
            for n in nodes:
                try:
                    log("%s top %s, info %s" % (n.name, n.top(), n.info()))
                except Exception as e:  # a node that does not answer is the news here
                    log("%s: %s" % (n.name, e))
            raise


def _post_binary(self, uri, body, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=timeout * TIME_SCALE)
    try:
        conn.request("POST", uri, body=body, headers={"Content-Type": "application/octet-stream"})
        answer = conn.getresponse()
        data = answer.read()
        check(answer.status == 200, "%s %s: HTTP %d" % (self.name, uri, answer.status))
        return data
    finally:
        conn.close()


node.post_binary = _post_binary


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4096 if hard == resource.RLIM_INFINITY else min(4096, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


# The portable-storage binary document of the P2P messages and the binary RPC calls.
PS_SIGNATURE = struct.pack("<IIB", 0x01011101, 0x01020101, 1)


def ps_varint(n):
    if n <= 63:
        return struct.pack("<B", n << 2)
    if n <= 16383:
        return struct.pack("<H", n << 2 | 1)
    if n <= 1073741823:
        return struct.pack("<I", n << 2 | 2)
    return struct.pack("<Q", n << 2 | 3)


class u32(int):
    pass


def ps_value(v):
    if isinstance(v, dict):
        return b"\x0c" + ps_section(v)
    if isinstance(v, (bytes, str)):
        b = v.encode() if isinstance(v, str) else v
        return b"\x0a" + ps_varint(len(b)) + b
    if isinstance(v, u32):
        return b"\x06" + struct.pack("<I", v)
    if isinstance(v, int):
        return b"\x05" + struct.pack("<Q", v)
    raise TypeError(type(v))


def ps_section(d):
    out = ps_varint(len(d))
    for name, v in d.items():
        out += struct.pack("<B", len(name)) + name.encode() + ps_value(v)
    return out


def ps_encode(d):
    return PS_SIGNATURE + ps_section(d)


def ps_decode(data):
    check(data[:9] == PS_SIGNATURE, "not a portable-storage document")
    pos = [9]

    def take(n):
        b = data[pos[0]:pos[0] + n]
        check(len(b) == n, "document cut off")
        pos[0] += n
        return b

    def varint():
        first = data[pos[0]]
        width = 1 << (first & 3)
        return int.from_bytes(take(width), "little") >> 2

    pods = {1: "<q", 2: "<i", 3: "<h", 4: "<b", 5: "<Q", 6: "<I", 7: "<H", 8: "<B", 9: "<d", 11: "<?"}

    def value(kind):
        if kind in pods:
            fmt = pods[kind]
            return struct.unpack(fmt, take(struct.calcsize(fmt)))[0]
        if kind == 10:
            return take(varint())
        if kind == 12:
            return section()
        raise failure("unknown type %d" % kind)

    def section():
        d = {}
        for _ in range(varint()):
            name = take(take(1)[0]).decode()
            kind = take(1)[0]
            if kind & 0x80:
                d[name] = [value(kind & 0x7f) for _ in range(varint())]
            else:
                d[name] = value(kind)
        return d

    return section()


# Wren frames of the P2P port.
WREN_SIGNATURE = 0x0101010101012101
NETWORK_ID = bytes([0x5d, 0x2e, 0x91, 0xc4, 0x07, 0xb3, 0x4f, 0x68, 0xa1, 0x3c, 0xe8, 0x52, 0x9b, 0x16, 0x7d, 0xf0])
MAX_PACKET_BEFORE_HANDSHAKE = 256 * 1024
MAX_PACKET = 50000000
MAX_OBJECTS_PER_REQUEST = 200
COMMAND_HANDSHAKE = 1001
NOTIFY_REQUEST_GET_OBJECTS = 2003


def wren_header(command, body_size, expects_response):
    return struct.pack("<QQBIiII", WREN_SIGNATURE, body_size, 1 if expects_response else 0, command, 0, 1, 1)


def read_frame(sock):
    def exactly(n):
        b = b""
        while len(b) < n:
            chunk = sock.recv(n - len(b))
            if not chunk:
                raise ConnectionError("closed")
            b += chunk
        return b
    header = exactly(33)
    _, size, _, command, code, flags, _ = struct.unpack("<QQBIiII", header)
    return command, flags, exactly(size)


def send_hostile_handshake(port, height, top_id, source=None):
    """A connection that introduces itself with the given sync data, from the source address if
    given; returns the socket before the node's answer."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10 * TIME_SCALE,
                                    source_address=(source, 0) if source else None)
    body = ps_encode({
        "node_data": {"network_id": NETWORK_ID, "peer_id": random.getrandbits(63) | 1, "local_time": int(time.time()),
                      "my_port": u32(0)},
        "payload_data": {"current_height": height, "top_id": top_id},
    })
    sock.sendall(wren_header(COMMAND_HANDSHAKE, len(body), True) + body)
    return sock


def read_handshake_answer(sock):
    while True:
        command, flags, _ = read_frame(sock)
        if command == COMMAND_HANDSHAKE and flags == 2:
            return sock


def hostile_handshake(port, height, top_id, source=None):
    """The same, returning the socket after the node's answer."""
    return read_handshake_answer(send_hostile_handshake(port, height, top_id, source))


def empty_sections_body(count):
    """A document whose one entry is an array of empty sections, each backed by one byte, so the
    count fits the bytes left: small on the wire, some eighty bytes per byte once parsed."""
    return PS_SIGNATURE + ps_varint(1) + b"\x06blocks\x8c" + ps_varint(count) + b"\x00" * count


AMPLIFYING_COMMANDS = (2001, 2002, 2003, 2004, 2006)


def amplifying_bodies(target, give_up, sent):
    """After an honest-looking handshake, each list notification once with ten million empty
    sections (10 MB, which took 780 MiB) and then with repeated 1 MB ones. A body that does not
    load costs the sender its connection, so each goes on a connection of its own; `sent` gets
    the command of every body the target refused."""
    big, small = empty_sections_body(10 ** 7), empty_sections_body(10 ** 6)
    for command in AMPLIFYING_COMMANDS:
        for body in (big, small, small):
            while time.monotonic() < give_up:
                try:
                    refused = target.text().count(" bytes parsed")
                    with hostile_handshake(target.p2p_port, target.height(), bytes.fromhex(target.top()[1])) as s:
                        s.sendall(wren_header(command, len(body), False) + body)
                        wait_until("the target to refuse a body of %d" % command,
                                   lambda: target.text().count(" bytes parsed") > refused, 30)
                    sent.append(command)
                    break
                except (OSError, failure):
                    time.sleep(0.5)


# Scenarios.

def link_line(nodes):
    """Starts nodes each linked to the one before it and to the first."""
    for i, n in enumerate(nodes):
        peers = {nodes[i - 1], nodes[0]} - {n} if i else set()
        n.start(peers=sorted(peers, key=lambda p: p.name), wait=False)
    for n in nodes:
        n.wait_rpc()
    wait_until("every node synchronised", lambda: all(n.ready() for n in nodes), 60)


def scenario_convergence(net):
    nodes = [net.add() for _ in range(NODES)]
    link_line(nodes)
    # One first block dated near the genesis block keeps the built-in miners at the genesis
    # difficulty: the time span of the difficulty window then reaches back decades.
    net.mine_on(nodes[0], 1)
    net.wait_same_top(nodes, 60)
    target = 3 * NODES
    log("mining on %d nodes with their built-in miners" % len(nodes))
    for n in nodes:
        answer = n.post("/start_mining", {"miner_address": net.address, "threads_count": 1})
        check(answer["status"] == "OK", "%s start_mining: %s" % (n.name, answer["status"]))
    wait_until("%d blocks" % target, lambda: max(n.height() for n in nodes) >= target, 180, 0.5)
    # Two blocks found at once leave an even split that only a later block decides, so one miner
    # runs on alone until it has found one more block after the others stopped.
    for n in nodes[1:]:
        check(n.get("/stop_mining")["status"] == "OK", "%s stop_mining" % n.name)
    wait_until("the miners to stop", lambda: not any(n.get("/mining_status")["active"] for n in nodes[1:]), 30)
    last = max(n.height() for n in nodes)
    wait_until("a block of the last miner", lambda: nodes[0].height() > last, 120, 0.2)
    check(nodes[0].get("/stop_mining")["status"] == "OK", "%s stop_mining" % nodes[0].name)
    wait_until("the last miner to stop", lambda: not nodes[0].get("/mining_status")["active"], 30)
    started = time.monotonic()
    height, top = net.wait_same_top(nodes, 60)
    took = time.monotonic() - started
    log("%d nodes agree on block %d %s" % (len(nodes), height, top))
    check(height >= target - 1, "the chain did not grow: %d" % height)
    figure("time to converge after mining stopped, %d nodes (s)" % len(nodes), "%.2f" % took)


def stored_height(n, run):
    """The top height the node loaded at the start of the given run."""
    text = n.text(run)
    at = text.find("Blockchain initialized. last block: ")
    check(at >= 0, "%s run %d has no load line:\n%s" % (n.name, run, text[-2000:]))
    return int(text[at:].split(":", 1)[1].split(",", 1)[0])


def scenario_restart_and_kill(net):
    first = net.add()
    keeper = net.add(console=True)
    others = [net.add() for _ in range(max(0, NODES - 2))]
    link_line([first, keeper] + others)
    everyone = [first, keeper] + others
    ids = net.mine_on(first, UNLOCK_WINDOW + 5)
    net.wait_same_top(everyone, 60)
    tx_hex, tx_id = net.spend(first, ids[0])
    net.send_tx(first, tx_hex)
    wait_until("the transaction in every pool", lambda: all(n.info()["tx_pool_size"] == 1 for n in everyone), 30)

    # SIGTERM and restart: the same chain and pool.
    before = first.top()
    first.stop()
    first.start(peers=[keeper])
    check(first.top() == before, "after a restart the top is %s, was %s" % (first.top(), before))
    check(first.info()["tx_pool_size"] == 1, "the pool lost its transaction over a restart")
    found = first.post("/gettransactions", {"txs_hashes": [tx_id]})
    check(found["txs_as_hex"] == [tx_hex], "the pooled transaction changed over a restart: %s" % found)
    wait_until("the restarted node synchronised", first.ready, 60)
    log("SIGTERM and restart kept block %d and the pool" % before[0])

    # SIGKILL while the console's "save" stores the chain: the old or the new file loads. The
    # kills spread over the time one store takes, so some land in the middle of one.
    sent = time.monotonic()
    keeper.console_line("save")
    wait_until("the first store", lambda: "Blockchain stored OK." in keeper.text(), 60, 0.001)
    store_time = time.monotonic() - sent
    old_height = keeper.top()[0]
    rounds = 3
    outcomes = []
    for r in range(rounds):
        net.mine_on(first, 10)
        net.wait_same_top(everyone, 60)
        new_height = keeper.top()[0]
        keeper.console_line("save")
        time.sleep(store_time * (r + 0.5) / rounds)
        keeper.kill()
        killed = keeper.text(keeper.runs)
        if "Storing blockchain..." not in killed.split("Blockchain stored OK.")[-1] and \
                killed.count("Storing blockchain...") == killed.count("Blockchain stored OK."):
            outcome = "before or after"
        else:
            outcome = "during"
        outcomes.append(outcome)
        keeper.start(peers=[first])
        loaded = stored_height(keeper, keeper.runs)
        check(loaded in (old_height, new_height),
              "after SIGKILL the node loaded block %d, neither %d nor %d" % (loaded, old_height, new_height))
        text = keeper.text(keeper.runs)
        check("unusable" not in text and "moved it aside" not in text, "a broken chain file:\n" + text[-3000:])
        log("round %d: killed %s a store, loaded block %d (old %d, new %d)" % (r, outcome, loaded, old_height,
                                                                             new_height))
        net.wait_same_top(everyone, 60)
        keeper.console_line("save")
        wait_until("the store", lambda: "Blockchain stored OK." in keeper.text(), 60)
        old_height = keeper.top()[0]
    figure("SIGKILLs that landed during a store", "%d of %d (one store takes %.3f s)" %
           (outcomes.count("during"), rounds, store_time))


def scenario_late_joiner(net):
    holders = [net.add() for _ in range(max(1, NODES - 1))]
    link_line(holders)
    started = time.monotonic()
    net.mine_on(holders[0], BLOCKS)
    took = time.monotonic() - started
    figure("blocks mined and submitted per second", "%.1f" % (BLOCKS / took))
    want = net.wait_same_top(holders, 120)
    late = net.add("late")
    started = time.monotonic()
    late.start(peers=holders)
    # At least two blocks a second, however long the chain.
    net.wait_same_top([late], 60 + BLOCKS / 2, want)
    took = time.monotonic() - started
    log("late joiner reached block %d in %.2f s" % (want[0], took))
    figure("late joiner sync, %d blocks (blocks/s)" % BLOCKS, "%.1f" % (BLOCKS / took))
    check(late.ready(), "the late joiner is synchronised but busy")


def scenario_partition_and_heal(net):
    nodes = [net.add() for _ in range(max(4, NODES))]
    link_line(nodes)
    ids = net.mine_on(nodes[0], UNLOCK_WINDOW + 5)
    net.wait_same_top(nodes, 60)
    for n in nodes:
        n.stop()
    half = len(nodes) // 2
    light, heavy = nodes[:half], nodes[half:]
    for group in (light, heavy):
        for n in group:
            n.start(exclusive=[p for p in group if p is not n] or [n], wait=False)
    for n in nodes:
        n.wait_rpc()
    # A group of one has no peer to synchronise with; it is fed directly.
    for group in (light, heavy):
        if len(group) > 1:
            wait_until("the group synchronised", lambda: all(n.ready() for n in group), 60)
    check(all(n.info()["outgoing_connections_count"] + n.info()["incoming_connections_count"] <= len(nodes)
              for n in nodes), "connection counts")

    light_tx, light_tx_id = net.spend(light[0], ids[0])
    heavy_tx, heavy_tx_id = net.spend(heavy[0], ids[1])
    # Each side spends a different output; the light side's transaction goes into its chain.
    net.send_tx(light[0], light_tx)
    net.send_tx(heavy[0], heavy_tx)
    if len(light) == 1 or not light[0].ready():
        raise failure("groups of one are not supported")
    net.mine_on(light[0], 3)
    net.mine_on(heavy[0], 6)
    light_top = net.wait_same_top(light, 60)
    heavy_top = net.wait_same_top(heavy, 60)
    check(light_top != heavy_top, "the groups were not apart")
    for n in light:
        check(n.info()["tx_pool_size"] == 0, "%s: the light chain should hold its transaction" % n.name)
    log("apart: light at %s, heavy at %s" % (light_top, heavy_top))

    for n in nodes:
        n.stop()
    started = time.monotonic()
    for n in nodes:
        n.start(peers=[p for p in nodes if p is not n], wait=False)
    for n in nodes:
        n.wait_rpc()
    net.wait_same_top(nodes, 60, heavy_top)
    figure("time to heal a partition, %d nodes (s)" % len(nodes), "%.2f" % (time.monotonic() - started))
    for n in light:
        found = n.post("/gettransactions", {"txs_hashes": [light_tx_id]})
        check(found["txs_as_hex"] == [light_tx], "%s lost the light chain's transaction" % n.name)
        check(n.info()["tx_pool_size"] == 1, "%s: the light chain's transaction is not back in the pool: %s" %
              (n.name, n.info()))
    # The returned transaction goes into the next block of the heavy chain.
    wait_until("a light node synchronised", light[0].ready, 60)
    net.mine_on(light[0], 1)
    net.wait_same_top(nodes, 60)
    for n in nodes:
        check(n.info()["tx_pool_size"] == 0, "%s: the pool still holds a mined transaction" % n.name)
        check(n.info()["tx_count"] == 2, "%s: the chain should hold both transactions: %s" % (n.name, n.info()))


# The target's RPC time limits in the hostile-peers scenario, short to keep it quick.
HOSTILE_HEAD_LIMIT_S = 2
HOSTILE_IDLE_LIMIT_S = 3


def closed_by_peer(s):
    """True once the other side has closed s (nothing but its end is waiting)."""
    s.setblocking(False)
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def still_open(held):
    """The sockets of held that the other side has not closed; the others are closed here."""
    still = []
    for h in held:
        if closed_by_peer(h):
            h.close()
        else:
            still.append(h)
    return still


def rpc_lockout(target):
    """More idle RPC connections than the server's cap, and one that trickles its head: honest
    calls are still answered, and the time limits close them all."""
    held = []
    for _ in range(300):
        try:
            held.append(socket.create_connection(("127.0.0.1", target.rpc_port), timeout=5))
        except OSError:
            pass
    trickler = socket.create_connection(("127.0.0.1", target.rpc_port), timeout=5)
    started = time.monotonic()
    for _ in range(5):
        try:
            status = target.get("/getheight", timeout=10)["status"]
        except (OSError, http.client.HTTPException) as e:
            raise failure("getheight with %d idle connections held: %r" % (len(held), e))
        check(status == "OK", "getheight with idle connections held: " + status)
    figure("5 RPC calls with %d idle connections held (s)" % len(held), "%.3f" % (time.monotonic() - started))
    head = b"GET /getheight HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100
    started = time.monotonic()
    for i in range(len(head)):
        if closed_by_peer(trickler):
            break
        try:
            trickler.send(head[i:i + 1])
        except OSError:
            break
        time.sleep(0.25)
    took = time.monotonic() - started
    trickler.close()
    check(took < (HOSTILE_HEAD_LIMIT_S + 2) * TIME_SCALE, "a head sent a byte at a time was held %.1f s" % took)
    figure("a head trickled a byte every 0.25 s closed after (s)", "%.2f" % took)
    wait_until("the idle RPC connections closed", lambda: all(closed_by_peer(s) for s in held),
               HOSTILE_IDLE_LIMIT_S + 3, 0.5)
    for s in held:
        s.close()


def flood_source(i, addresses, networks=0):
    """The address of a flood's i-th connection, of the given number of addresses: spread over
    that many /16 networks, or with none given each of a network of its own; never in the honest
    nodes' 127.0/16."""
    address = i % addresses
    if not networks:
        return "127.%d.0.1" % (2 + address)
    host = address // networks
    return "127.%d.%d.%d" % (50 + address % networks, host // 250, host % 250 + 1)


def p2p_lockout(net, target, addresses):
    """Connections that never handshake, opened without pause from the given number of
    addresses: a fresh node that hides its port must still get in."""
    stop = threading.Event()
    opened = [0]

    def flood():
        held = []
        i = 0
        while not stop.is_set():
            s = socket.socket()
            try:
                s.bind((flood_source(i, addresses), 0))
                s.settimeout(2)
                s.connect(("127.0.0.1", target.p2p_port))
                held.append(s)
                opened[0] += 1
            except OSError:
                s.close()
            i += 1
            # Every connection is held until the node closes it.
            still = still_open(held)
            held = still[-600:]
            for h in still[:-600]:
                h.close()
            time.sleep(0.005)
        for h in held:
            h.close()

    flooder = threading.Thread(target=flood)
    flooder.start()
    try:
        wait_until("the flood under way", lambda: opened[0] > 300, 30)
        newcomer = net.add("newcomer%d" % addresses)
        newcomer.extra = ["--hide-my-port"]
        started = time.monotonic()
        newcomer.start(exclusive=[target])
        # Well below the 20 s after which the node drops connections that never handshook.
        net.wait_same_top([target, newcomer], 10, target.top())
        took = time.monotonic() - started
    finally:
        stop.set()
        flooder.join()
    figure("a hidden node joined under a flood from %d address(es) of %d connections (s)" % (addresses, opened[0]),
           "%.2f" % took)
    newcomer.stop()


def p2p_handshaken_lockout(net, target, honest, addresses, holding, networks=0):
    """Connections that handshake and then say nothing, from the given number of addresses (in
    that many networks, see flood_source), each re-opened once the node closes it: a fresh node
    that hides its port must still get in, and the honest peers stay linked."""
    stop = threading.Event()
    made = [0]
    height, top = target.height(), bytes.fromhex(target.top()[1])
    threads = 8

    def flood(first):
        held = []
        i = first
        while not stop.is_set():
            held = still_open(held)
            if len(held) >= holding // threads:
                time.sleep(0.01)
                continue
            # Every missing connection at once, so that the handshakes reach the node together.
            sent = []
            while len(held) + len(sent) < holding // threads:
                made[0] += 1
                try:
                    sent.append(send_hostile_handshake(target.p2p_port, height, top,
                                                       flood_source(i, addresses, networks)))
                except OSError:
                    pass
                i += threads
            for s in sent:
                try:
                    held.append(read_handshake_answer(s))
                except OSError:
                    s.close()
        for h in held:
            h.close()

    flooders = [threading.Thread(target=flood, args=(t,)) for t in range(threads)]
    for f in flooders:
        f.start()
    try:
        # Past the node's share, each attempt of an address holding the most is refused at once.
        wait_until("the flood under way", lambda: made[0] > 2 * holding, 60)
        newcomer = net.add("hidden%d_%d" % (addresses, networks))
        newcomer.extra = ["--hide-my-port"]
        newcomer.start(exclusive=[target])
        started = time.monotonic()
        net.wait_same_top([target, newcomer], 3, target.top())
        took = time.monotonic() - started
        # The honest network goes on under the flood, and the target follows it.
        want = net.mine_on(honest[0], 1)
        net.wait_same_top([target, newcomer] + honest, 30, (honest[0].top()[0], want[0]))
    finally:
        stop.set()
        for f in flooders:
            f.join()
    figure("a hidden node joined under %d handshaken connections held from %d address(es) in %d network(s), "
           "%d tried (s)" % (holding, addresses, networks or addresses, made[0]), "%.2f" % took)
    newcomer.stop()


def scenario_hostile_peers(net):
    target = net.add("target")
    target.extra = ["--rpc-request-head-timeout-ms=%d" % (HOSTILE_HEAD_LIMIT_S * 1000),
                    "--rpc-keep-alive-timeout-ms=%d" % (HOSTILE_IDLE_LIMIT_S * 1000)]
    honest = [net.add() for _ in range(max(1, NODES - 1))]
    link_line([target] + honest)
    net.mine_on(honest[0], 5)
    net.wait_same_top([target] + honest, 60)
    baseline = target.rss_kib()
    bound_kib = baseline + (768 if UNDER_ASAN else 256) * 1024
    stop = threading.Event()
    problems = []
    samples = {"rss": baseline, "rpc_max": 0.0, "rpc_calls": 0}

    def watch():
        while not stop.is_set():
            try:
                t0 = time.monotonic()
                status = target.get("/getinfo", timeout=10)["status"]
                samples["rpc_max"] = max(samples["rpc_max"], time.monotonic() - t0)
                samples["rpc_calls"] += 1
                if status != "OK":
                    problems.append("getinfo answered " + status)
                samples["rss"] = max(samples["rss"], target.rss_kib())
            except Exception as e:
                problems.append("RPC: %r" % e)
            time.sleep(0.2)

    held = []
    silent = []
    counts = {"silent": 0, "flood": 0, "flood_connections": 0, "liars": 0}
    # The silent connections fill the node's incoming slots first; the handshaking attackers take
    # the slots of connections that never introduced themselves.
    give_up = time.monotonic() + 90 * TIME_SCALE

    def garbage():
        while target.text().count("Signature mismatch") < 20 and time.monotonic() < give_up:
            try:
                with socket.create_connection(("127.0.0.1", target.p2p_port), timeout=5) as s:
                    s.sendall(os.urandom(random.randint(1, 65536)))
                    s.settimeout(1)
                    try:
                        s.recv(4096)
                    except OSError:
                        pass
            except OSError:
                time.sleep(0.2)

    def big_headers():
        # Before the handshake, and after it with the largest body a handshaken peer may send.
        s = socket.create_connection(("127.0.0.1", target.p2p_port), timeout=5)
        s.sendall(wren_header(COMMAND_HANDSHAKE, MAX_PACKET_BEFORE_HANDSHAKE, True))
        held.append(s)
        sent = 0
        while sent < 4 and time.monotonic() < give_up:
            try:
                s = hostile_handshake(target.p2p_port, target.height(), bytes.fromhex(target.top()[1]))
                s.sendall(wren_header(NOTIFY_REQUEST_GET_OBJECTS, MAX_PACKET, False) + b"\x01" * 1000)
                held.append(s)
                sent += 1
            except OSError:
                time.sleep(0.5)

    def silent_connections():
        for _ in range(1000):
            try:
                silent.append(socket.create_connection(("127.0.0.1", target.p2p_port), timeout=5))
                counts["silent"] += 1
            except OSError:
                pass

    def flood():
        over = MAX_OBJECTS_PER_REQUEST + 1
        while counts["flood_connections"] < 10 and time.monotonic() < give_up:
            try:
                s = hostile_handshake(target.p2p_port, target.height(), bytes.fromhex(target.top()[1]))
                counts["flood_connections"] += 1
                with s:
                    for _ in range(100):
                        body = ps_encode({"blocks": os.urandom(32 * over), "txs": os.urandom(32 * over)})
                        s.sendall(wren_header(NOTIFY_REQUEST_GET_OBJECTS, len(body), False) + body)
                        counts["flood"] += 1
            except OSError:
                time.sleep(0.5)

    def liar():
        # Announces a chain far above everyone's, then never delivers it.
        while counts["liars"] < 3 and time.monotonic() < give_up:
            try:
                held.append(hostile_handshake(target.p2p_port, 10 ** 12, os.urandom(32)))
                counts["liars"] += 1
            except OSError:
                time.sleep(0.5)

    def all_silent_closed():
        for s in silent:
            s.setblocking(False)
            try:
                if s.recv(1) != b"":
                    return False
            except BlockingIOError:
                return False
            except OSError:
                pass
        return True

    raise_fd_limit()
    watcher = threading.Thread(target=watch)
    watcher.start()
    started = time.monotonic()
    first = threading.Thread(target=silent_connections)
    first.start()
    first.join(60 * TIME_SCALE)
    attacks = [threading.Thread(target=f) for f in (garbage, big_headers, flood, liar)]
    amplified = []
    attacks.append(threading.Thread(target=amplifying_bodies, args=(target, give_up, amplified)))
    for a in attacks:
        a.start()
    try:
        # The honest network goes on meanwhile, and the target follows it.
        while any(a.is_alive() for a in attacks):
            net.mine_on(honest[0], 1)
            time.sleep(1)
        want = honest[0].top()
        net.wait_same_top([target] + honest, 60, want)
        log("the target followed the honest chain to block %d under attack" % want[0])
        check(target.get("/getinfo")["status"] == "OK", "getinfo")
        wait_until("the node to close the connections that never handshook", all_silent_closed, 60, 1)
    finally:
        stop.set()
        watcher.join()
        for s in held + silent:
            s.close()
    figure("peak RSS of the target under hostile peers (MiB)", "%.1f (baseline %.1f, bound %.1f)" %
           (samples["rss"] / 1024, baseline / 1024, bound_kib / 1024))
    figure("slowest RPC answer under hostile peers (s)", "%.3f over %d calls" % (samples["rpc_max"], samples["rpc_calls"]))
    log("attacks took %.1f s; %d silent connections made, %d requests over the cap sent on %d connections, "
        "%d liars" % (time.monotonic() - started, counts["silent"], counts["flood"], counts["flood_connections"],
                      counts["liars"]))
    check(counts["flood_connections"] and counts["liars"], "the handshaking attackers never got in")
    text = target.text()
    check("Signature mismatch" in text, "the garbage never reached the target")
    check("more than %d of either, dropping connection" % MAX_OBJECTS_PER_REQUEST in text,
          "the target never dropped a flooding peer")
    check(len(amplified) == 3 * len(AMPLIFYING_COMMANDS), "amplifying bodies refused: %s" % amplified)
    check(not problems, "RPC trouble under attack: %s" % problems[:5])
    check(samples["rss"] <= bound_kib, "RSS %d KiB over the bound %d KiB" % (samples["rss"], bound_kib))
    # Once the liars are gone the target is not left waiting for the chain they announced.
    wait_until("the target ready after the liars left", target.ready, 60)
    net.mine_on(target, 1)
    net.wait_same_top([target] + honest, 60)

    # Slot lockouts: of the RPC server by idle and trickling connections, of the P2P port by
    # connections that never handshake.
    rpc_lockout(target)
    for addresses in (1, 50):
        p2p_lockout(net, target, addresses)
    # And by connections that handshake and then say nothing, from addresses each of a network of
    # its own, and from hundreds of addresses in a few networks.
    for addresses, holding, networks in ((1, 300, 0), (10, 400, 0), (50, 400, 0), (300, 300, 2), (200, 400, 4)):
        p2p_handshaken_lockout(net, target, honest, addresses, holding, networks)
    check(target.get("/getinfo")["status"] == "OK", "getinfo after the lockouts")


SCENARIOS = {
    "convergence": scenario_convergence,
    "restart_and_kill": scenario_restart_and_kill,
    "late_joiner": scenario_late_joiner,
    "partition_and_heal": scenario_partition_and_heal,
    "hostile_peers": scenario_hostile_peers,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    net = network(args)
    ok = False
    log("%s: %d nodes, %d blocks, time scale %g, folders in %s" % (args.scenario, NODES, BLOCKS, TIME_SCALE, net.root))
    try:
        SCENARIOS[args.scenario](net)
        ok = True
    except failure as e:
        log("FAILED: %s" % e)
        for n in net.nodes:
            log("--- %s (%s) last lines:\n%s" % (n.name, n.log_path(), n.tail()))
    finally:
        net.close(ok)
    log("PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
