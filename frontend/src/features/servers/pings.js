// Latency probing: the reduction of a server's probes, and one probing cycle of a whole list in
// one call to the back end, which hands each server's figures on as soon as its own are in.

export const PROBES_PER_SERVER = 5;

// Reduces the outcomes of one server's probes (numbers; null or any other value is a lost
// probe). Answers {ping, packetLoss}.
export function reduceProbes(outcomes) {
  const answered = outcomes.filter((outcome) => typeof outcome === 'number' && Number.isFinite(outcome));
  const ping = answered.length === 0 ? null : Math.round(answered.reduce((sum, ms) => sum + ms, 0) / answered.length);
  const packetLoss = Math.round(((outcomes.length - answered.length) / outcomes.length) * 100);
  return { ping, packetLoss };
}

// One server's outcomes from its answers: their entries (an entry that is not a finite number,
// or one missing, is a lost probe); anything but an array (the error text of a failed
// resolution, nothing at all) loses all of them.
function outcomesOf(answers) {
  const entries = Array.isArray(answers) ? answers : [];
  return Array.from({ length: PROBES_PER_SERVER }, (_, i) => entries[i] ?? null);
}

// What the back end can probe: a text address and a port it accepts. Any other entry would
// fail the whole call, so it is not sent and its probes count as lost.
function probeTarget(server) {
  const address = server?.profile?.address;
  const port = server?.profile?.port;
  return typeof address === 'string' && Number.isInteger(port) && port >= 0 && port <= 65535 ? { address, port } : null;
}

// One cycle: a single call `probeList(targets, PROBES_PER_SERVER, onAnswers)` for the whole
// list. onServer(id, reduction) runs once for every server: as soon as its own answers are in
// (onAnswers(index, answers), in any order), else when the call settles, from its answer (a
// rejection loses every server's probes). With `stream` false the call is
// `probeList(targets, PROBES_PER_SERVER)`, no onAnswers: every server is reported from the
// answer. Nothing once cancelled. Resolves when every server is done.
export async function runPingCycle(servers, probeList, onServer, cancelled, { stream = true } = {}) {
  const done = new Array(servers.length).fill(false);
  const deliver = (index, answers) => {
    if (cancelled() || !Number.isInteger(index) || index < 0 || index >= servers.length || done[index]) return;
    done[index] = true;
    onServer(servers[index].id, reduceProbes(outcomesOf(answers)));
  };
  const targets = [];
  const sent = []; // the index in `servers` of each target
  servers.forEach((server, index) => {
    const target = probeTarget(server);
    if (target === null) return;
    sent.push(index);
    targets.push(target);
  });
  let all = null;
  if (targets.length > 0) {
    try {
      all = await (stream
        ? probeList(targets, PROBES_PER_SERVER, (i, answers) => deliver(sent[i], answers))
        : probeList(targets, PROBES_PER_SERVER));
    } catch {
      all = null;
    }
  }
  sent.forEach((index, i) => deliver(index, Array.isArray(all) ? all[i] : null));
  servers.forEach((_, index) => deliver(index, null));
}

// The servers' identity for probing: what a cycle asks of each (its figures written into the
// list do not count).
export function probeKey(servers) {
  if (!Array.isArray(servers)) return '';
  return servers.map((s) => `${s.id}\u0000${s.profile?.address}\u0000${s.profile?.port}`).join('\u0001');
}
