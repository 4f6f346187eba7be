#!/usr/bin/python3
"""Stand-in for powershell.exe in end-to-end runs on Linux.

Accepts exactly: -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command SCRIPT
(anything else: a message on standard error and exit code 64).

NEROLAN_PS_LOG      folder; each run writes its script there as 0001.ps1, 0002.ps1, ... in order.
NEROLAN_PS_SCENARIO JSON file: a list of rules, the first one that matches the script answers:
    {"match": "plain substring", "regex": "Python regular expression (re.search, DOTALL)",
     "stdout": "text", "stderr": "text", "exit": 0, "times": N}
  A rule may also hold "await": {"file": PATH, "contains": TEXT, "seconds": N}: before it answers,
  the run waits until the file PATH holds TEXT; when N seconds pass first, it answers exit code 70
  instead (so a test can require that something happens while the script runs).
  "match" and "regex" are both optional (a rule with neither matches every script; with both,
  both must hold). "times" limits the rule to its first N matching runs (counted across runs in
  the file SCENARIO.used); without it the rule never wears out.
  A rule with a non-zero "exit" changes nothing in the Windows model (below).
NEROLAN_WINDOWS_MODEL JSON file: the routes, firewall rules and profiles and name resolution
  policies each script changes (see windows_model.py); the model's answer comes before the
  built-in ones, a rule's "stdout" before the model's.
NEROLAN_PS_PAUSE_AT N, with NEROLAN_PS_PAUSE_DIR: the N-th run (its number in NEROLAN_PS_LOG) makes
  its change, then writes "PID PARENT-PID" to PAUSE_DIR/reached and waits until PAUSE_DIR/release
  exists before it answers, so that a test can kill the program (the parent) at exactly that step.
When no rule matches and there is no model, built-in answers make the program's scripts succeed:
  - the direct-route script prints "PREFIX|7|192.168.1.1" for each PREFIX of its $prefixes = @('...', ...);
  - the firewall profile listing prints the three profiles, enabled, outbound action NotConfigured;
  - a logon task's settings script (Get-ScheduledTask ... Set-ScheduledTask) changes that task in
    the stand-in schtasks.exe's task list (NEROLAN_SCHTASKS_STATE, see there): each
    "$task.Settings.NAME = VALUE" line and the triggers' "Delay" are recorded under "settings";
    a task that does not exist fails as PowerShell does (a message, exit code 1);
  - anything else prints nothing and exits 0.
"""
import fcntl
import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import windows_model  # noqa: E402

EXPECTED_FLAGS = ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"]
PHYSICAL_IF_INDEX = 7
PHYSICAL_GATEWAY = "192.168.1.1"
FIREWALL_PROFILES = [
    {"Name": name, "enabled": "True", "defaultOutboundAction": "NotConfigured"}
    for name in ("Domain", "Private", "Public")
]


def record(script):
    """Writes the script to the log; answers its number (None without a log)."""
    folder = os.environ.get("NEROLAN_PS_LOG")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    number = len([n for n in os.listdir(folder) if n.endswith(".ps1")]) + 1
    while True:  # O_EXCL keeps two concurrent runs from taking the same number
        try:
            fd = os.open(os.path.join(folder, f"{number:04d}.ps1"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            break
        except FileExistsError:
            number += 1
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(script)
    return number


def pause_if_asked(number):
    at = os.environ.get("NEROLAN_PS_PAUSE_AT")
    folder = os.environ.get("NEROLAN_PS_PAUSE_DIR")
    if not at or not folder or number != int(at):
        return
    with open(os.path.join(folder, "reached"), "w", encoding="utf-8") as f:
        f.write(f"{os.getpid()} {os.getppid()}\n")
    while not os.path.exists(os.path.join(folder, "release")):
        time.sleep(0.005)


def rule_matches(rule, script):
    if "match" in rule and rule["match"] not in script:
        return False
    if "regex" in rule and not re.search(rule["regex"], script, re.DOTALL):
        return False
    return True


def take_scenario_rule(script):
    """The first matching rule that is not worn out, counting its use; None when there is none."""
    path = os.environ.get("NEROLAN_PS_SCENARIO")
    if not path:
        return None
    with open(path, encoding="utf-8") as f:
        rules = json.load(f)
    with open(path + ".used", "a+", encoding="utf-8") as state:
        fcntl.flock(state, fcntl.LOCK_EX)
        state.seek(0)
        text = state.read()
        used = json.loads(text) if text.strip() else {}
        for index, rule in enumerate(rules):
            if not rule_matches(rule, script):
                continue
            key = str(index)
            if "times" in rule and used.get(key, 0) >= rule["times"]:
                continue
            used[key] = used.get(key, 0) + 1
            state.seek(0)
            state.truncate()
            json.dump(used, state)
            return rule
    return None


def awaited(condition):
    """Whether the file comes to hold the text within the given seconds."""
    deadline = time.monotonic() + float(condition.get("seconds", 5))
    while True:
        try:
            with open(condition["file"], encoding="utf-8") as f:
                if condition["contains"] in f.read():
                    return True
        except OSError:
            pass
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.005)


def unquote_ps(literal):
    return literal.replace("''", "'")


def schtasks_state_path():
    explicit = os.environ.get("NEROLAN_SCHTASKS_STATE")
    if explicit:
        return explicit
    folder = os.environ.get("NEROLAN_DATA_DIR") or tempfile.gettempdir()
    return os.path.join(folder, "schtasks-standin.json")


def ps_value(text):
    text = text.strip()
    if text in ("$true", "$false"):
        return text == "$true"
    literal = re.fullmatch(r"'((?:[^']|'')*)'", text)
    return unquote_ps(literal.group(1)) if literal else text


def mend_task(script):
    """Applies a Set-ScheduledTask script to the stand-in task list."""
    name = re.search(r"Get-ScheduledTask -TaskName '((?:[^']|'')*)' -TaskPath '\\'", script)
    if not name or "Set-ScheduledTask -InputObject $task" not in script:
        return {"stderr": "Set-ScheduledTask: the stand-in does not know this script\n", "exit": 1}
    name = unquote_ps(name.group(1))
    settings = {key: ps_value(value) for key, value in re.findall(r"^\$task\.Settings\.(\w+) = (.+)$", script, re.M)}
    delay = re.search(r"foreach \(\$trigger in \$task\.Triggers\) \{ \$trigger\.Delay = ('[^']*') \}", script)
    if delay:
        settings["TriggerDelay"] = ps_value(delay.group(1))
    with open(schtasks_state_path(), "a+", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        text = f.read()
        tasks = json.loads(text) if text.strip() else {}
        key = next((k for k in tasks if k.upper() == name.upper()), None)
        if key is None:
            return {"stderr": f"Get-ScheduledTask : No MSFT_ScheduledTask objects found with property 'TaskName' equal to '{name}'.\n",
                    "exit": 1}
        tasks[key].setdefault("settings", {}).update(settings)
        f.seek(0)
        f.truncate()
        json.dump(tasks, f, ensure_ascii=False, indent=2)
    return {}


def builtin_answer(script):
    if "Set-ScheduledTask" in script:
        return mend_task(script)
    prefixes = re.search(r"\$prefixes\s*=\s*@\(((?:[^)']|'(?:[^']|'')*')*)\)", script)
    if prefixes and '"$prefix|$ifIndex|$gateway"' in script:
        lines = [f"{unquote_ps(p)}|{PHYSICAL_IF_INDEX}|{PHYSICAL_GATEWAY}\n"
                 for p in re.findall(r"'((?:[^']|'')*)'", prefixes.group(1))]
        return {"stdout": "".join(lines)}
    if "Get-NetFirewallProfile" in script and "ConvertTo-Json" in script:
        return {"stdout": json.dumps(FIREWALL_PROFILES, separators=(",", ":")) + "\n"}
    return {}


def main(argv):
    if len(argv) != 6 or argv[:5] != EXPECTED_FLAGS:
        print(f"powershell.exe stand-in: unexpected arguments {argv!r}", file=sys.stderr)
        return 64
    script = argv[5]
    number = record(script)
    answer = take_scenario_rule(script)
    if answer is not None and "await" in answer and not awaited(answer["await"]):
        return 70
    model = os.environ.get("NEROLAN_WINDOWS_MODEL")
    if model and int((answer or {}).get("exit", 0)) == 0:
        out, code, err = windows_model.run(model, script)
        if code != 0:
            answer = {"stderr": err, "exit": code}
        elif out is not None and (answer is None or "stdout" not in answer):
            answer = dict(answer or {}, stdout=out)
    pause_if_asked(number)
    if answer is None:
        answer = builtin_answer(script)
    sys.stdout.write(answer.get("stdout", ""))
    sys.stderr.write(answer.get("stderr", ""))
    return int(answer.get("exit", 0))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
