// Latency probing: the reduction of a server's probes, and one probing cycle that hands each
// server's figures on as soon as its own probes are in.

export const PROBES_PER_SERVER = 5;

export const REFUSED = Symbol('refused');

// A rejection of the back end that turned the probe away unrun (its queue was full).
export function isBusyRefusal(error) {
  return typeof error === 'string' && error.includes('too many tasks are waiting');
}

// Reduces the outcomes of one server's probes (numbers, null or other values for a lost
// probe, REFUSED for one never run). Answers {ping, packetLoss} over the probes that ran,
// or null when none ran.
export function reduceProbes(outcomes) {
  const ran = outcomes.filter((outcome) => outcome !== REFUSED);
  if (ran.length === 0) return null;
  const answered = ran.filter((outcome) => typeof outcome === 'number' && Number.isFinite(outcome));
  const ping = answered.length === 0 ? null : Math.round(answered.reduce((sum, ms) => sum + ms, 0) / answered.length);
  const packetLoss = Math.round(((ran.length - answered.length) / ran.length) * 100);
  return { ping, packetLoss };
}

// The outcomes of one server's probes, asked for in one call: its entries (an entry that is
// not a finite number, or one missing, is a lost probe); all lost when the call is rejected;
// all REFUSED when the back end was busy.
async function probeServer(probe, server) {
  let answers;
  try {
    answers = await probe(server.profile.address, server.profile.port, PROBES_PER_SERVER);
  } catch (error) {
    return Array(PROBES_PER_SERVER).fill(isBusyRefusal(error) ? REFUSED : null);
  }
  const entries = Array.isArray(answers) ? answers : [];
  return Array.from({ length: PROBES_PER_SERVER }, (_, i) => entries[i] ?? null);
}

// Sends one call for every server at once, each asking for PROBES_PER_SERVER probes (the back
// end runs them all in one round), and calls onServer(id, reduction) for each server as soon
// as its own answer is in, whatever the others do; nothing once cancelled. Resolves when every
// server is done.
export async function runPingCycle(servers, probe, onServer, cancelled) {
  await Promise.all(
    servers.map(async (server) => {
      const outcomes = await probeServer(probe, server);
      if (!cancelled()) onServer(server.id, reduceProbes(outcomes));
    }),
  );
}

// The servers' identity for probing: what a cycle asks of each (its figures written into the
// list do not count).
export function probeKey(servers) {
  if (!Array.isArray(servers)) return '';
  return servers.map((s) => `${s.id}\u0000${s.profile?.address}\u0000${s.profile?.port}`).join('\u0001');
}
