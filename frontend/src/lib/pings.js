// Latency probing: the reduction of a server's probes, and one probing cycle under a
// bound on the probes in flight.

export const PROBES_PER_SERVER = 5;
// The back end runs probes on a lane of 64 threads with a bounded queue; staying below
// the threads means no probe ever waits there, however slow the servers are.
export const MAX_PROBES_IN_FLIGHT = 48;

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

// Runs tasks with at most `limit` of them started and unfinished at any time. A task of
// a run that was cancelled before its turn is never started.
export function createLimiter(limit) {
  let running = 0;
  const waiting = [];
  const next = () => {
    while (running < limit && waiting.length > 0) {
      const job = waiting.shift();
      if (job.cancelled()) {
        job.resolve(undefined);
        continue;
      }
      running += 1;
      Promise.resolve()
        .then(job.task)
        .then(job.resolve, job.reject)
        .finally(() => {
          running -= 1;
          next();
        });
    }
  };
  return {
    run(task, cancelled = () => false) {
      return new Promise((resolve, reject) => {
        waiting.push({ task, cancelled, resolve, reject });
        next();
      });
    },
    get running() {
      return running;
    },
    get waiting() {
      return waiting.length;
    },
  };
}

// One probe's outcome: its number, null when lost, REFUSED when the back end was busy.
async function probeOnce(probe, server) {
  try {
    const answer = await probe(server.profile.address, server.profile.port);
    return answer;
  } catch (error) {
    return isBusyRefusal(error) ? REFUSED : null;
  }
}

// Probes every server PROBES_PER_SERVER times through `limiter`; answers the reduction per
// server id (null for a server none of whose probes ran), or null when cancelled.
export async function runPingCycle(servers, probe, limiter, cancelled) {
  const results = await Promise.all(
    servers.map(async (server) => {
      const outcomes = await Promise.all(
        Array.from({ length: PROBES_PER_SERVER }, () =>
          limiter.run(() => probeOnce(probe, server), cancelled).then((outcome) => outcome ?? null),
        ),
      );
      return [server.id, reduceProbes(outcomes)];
    }),
  );
  return cancelled() ? null : results;
}
