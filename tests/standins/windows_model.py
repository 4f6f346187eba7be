"""The part of Windows the program's PowerShell scripts change, as a JSON file the stand-in
powershell.exe applies each script to (NEROLAN_WINDOWS_MODEL): the IPv4 routing table, the
firewall rules and profiles, and the name resolution policy table. A test reads the file to see
what a road through the program left behind.

{"routes":   [{"prefix": "0.0.0.0/0", "ifIndex": 7, "alias": "Ethernet", "nextHop": "192.168.1.1", "metric": 25}],
 "rules":    [{"name": "...", "group": "...", "action": "Allow|Block"}],
 "profiles": {"Domain": {"enabled": "True", "outbound": "NotConfigured"}, ...},
 "nrpt":     []}

The TUN adapter "nerolan-tun" exists while the interface table file (NEROLAN_IFTABLE_FILE) lists
it; routes through it go with it, as Windows drops them with the adapter.

A script the model does not know but that would change one of these (New-NetRoute, ...) fails
with exit code 65, so a new step cannot pass the end-to-end roads unmodelled.
"""
import fcntl
import json
import os
import re

PHYSICAL_IF_INDEX = 7
PHYSICAL_GATEWAY = "192.168.1.1"
TUN_ALIAS = "nerolan-tun"
TUN_IF_INDEX = 42
CHANGING = ("New-NetRoute", "Remove-NetRoute", "NetFirewallRule", "Set-NetFirewallProfile", "DnsClientNrptRule")

LITERAL = r"'((?:[^']|'')*)'"


def initial():
    return {
        "routes": [{"prefix": "0.0.0.0/0", "ifIndex": PHYSICAL_IF_INDEX, "alias": "Ethernet",
                    "nextHop": PHYSICAL_GATEWAY, "metric": 25}],
        "rules": [],
        "profiles": {name: {"enabled": "True", "outbound": "NotConfigured"} for name in ("Domain", "Private", "Public")},
        "nrpt": [],
    }


def unquote(literal):
    return literal.replace("''", "'")


def tun_exists():
    path = os.environ.get("NEROLAN_IFTABLE_FILE")
    if not path:
        return False
    try:
        with open(path, encoding="utf-8") as f:
            rows = json.load(f)
    except (OSError, ValueError):
        return False
    return any(isinstance(row, dict) and row.get("alias") == TUN_ALIAS for row in rows)


class Unknown(Exception):
    pass


def here_strings(script):
    return [json.loads(body) for body in re.findall(r"ConvertFrom-Json @'\n(.*?)\n'@", script, re.S)]


def remove_rule_groups(model, script):
    for prefix, group in re.findall(r"\$_\.DisplayName -like " + LITERAL + r" -or\s*\$_\.Group -eq " + LITERAL, script):
        prefix = unquote(prefix).rstrip("*")
        group = unquote(group)
        model["rules"] = [r for r in model["rules"] if not (r["name"].startswith(prefix) or r["group"] == group)]
    for name in re.findall(r"Get-NetFirewallRule -DisplayName " + LITERAL + r" -ErrorAction SilentlyContinue \|\s*"
                           r"Remove-NetFirewallRule", script):
        model["rules"] = [r for r in model["rules"] if r["name"] != unquote(name)]


def add_rules(model, script):
    for name, group, action in re.findall(r"New-NetFirewallRule -DisplayName " + LITERAL + r" -Group " + LITERAL +
                                          r" -Direction Outbound -Action (Allow|Block)", script):
        model["rules"].append({"name": unquote(name), "group": unquote(group), "action": action})


def set_profiles(model, script):
    for names, enabled, action in re.findall(
            r"Set-NetFirewallProfile -Profile (Domain,Private,Public|'(?:[^']|'')*') -Enabled (\S+) "
            r"-DefaultOutboundAction (\w+)", script):
        targets = names.split(",") if not names.startswith("'") else [unquote(names[1:-1])]
        for name in targets:
            model["profiles"][name] = {"enabled": "False" if enabled.lower() in ("false", "$false") else "True",
                                       "outbound": action}


def direct_routes(model, script):
    listed = re.search(r"\$prefixes\s*=\s*@\(((?:[^)']|" + LITERAL + r")*)\)", script)
    lines = []
    for prefix in (unquote(p) for p in re.findall(LITERAL, listed.group(1))):
        exists = any(r["prefix"] == prefix and r["ifIndex"] == PHYSICAL_IF_INDEX and r["nextHop"] == PHYSICAL_GATEWAY
                     for r in model["routes"])
        if not exists:
            model["routes"].append({"prefix": prefix, "ifIndex": PHYSICAL_IF_INDEX, "alias": "Ethernet",
                                    "nextHop": PHYSICAL_GATEWAY, "metric": 1})
        lines.append(f"{prefix}|{PHYSICAL_IF_INDEX}|{PHYSICAL_GATEWAY}\n")
    return "".join(lines)


def tun_routes(model, script):
    if not tun_exists():
        raise Failed("Get-NetAdapter : No MSFT_NetAdapter objects found with property 'Name' equal to 'nerolan-tun'")
    for prefix in ("0.0.0.0/1", "128.0.0.0/1"):
        model["routes"] = [r for r in model["routes"] if not (r["prefix"] == prefix and r["ifIndex"] == TUN_IF_INDEX)]
        model["routes"].append({"prefix": prefix, "ifIndex": TUN_IF_INDEX, "alias": TUN_ALIAS,
                                "nextHop": "0.0.0.0", "metric": 1})
    remove_rule_groups(model, script)
    add_rules(model, script)


def route_removal(model, script):
    lists = here_strings(script)
    if tun_exists():
        model["routes"] = [r for r in model["routes"]
                           if not (r["alias"] == TUN_ALIAS and r["prefix"] in ("0.0.0.0/1", "128.0.0.0/1")
                                   and r["metric"] == 1)]
    remove_rule_groups(model, script)
    saved = lists[0] if lists else []
    for route in saved if isinstance(saved, list) else [saved]:
        model["routes"] = [r for r in model["routes"]
                           if not (r["prefix"] == route["prefix"] and r["ifIndex"] == int(route["interface_index"])
                                   and r["nextHop"] == route["next_hop"] and r["metric"] == 1)]
    prefixes = lists[1] if len(lists) > 1 else []
    for prefix in prefixes if isinstance(prefixes, list) else [prefixes]:
        model["routes"] = [r for r in model["routes"]
                           if not (r["prefix"] == prefix and r["alias"] != TUN_ALIAS and r["nextHop"] != "0.0.0.0"
                                   and r["metric"] == 1)]


class Failed(Exception):
    pass


def apply(model, script):
    """Changes the model as the script would; answers its standard output."""
    if '"$prefix|$ifIndex|$gateway"' in script:
        return direct_routes(model, script)
    if "-NextHop '0.0.0.0'" in script and "New-NetRoute" in script:
        tun_routes(model, script)
        return ""
    if "ConvertFrom-Json @'" in script and "Remove-NetRoute" in script:
        route_removal(model, script)
        return ""
    if "Get-NetFirewallProfile" in script and "ConvertTo-Json" in script:
        return json.dumps([{"Name": name, "enabled": p["enabled"], "defaultOutboundAction": p["outbound"]}
                           for name, p in model["profiles"].items()], separators=(",", ":")) + "\n"
    if "Set-NetFirewallProfile" in script:
        set_profiles(model, script)
        return ""
    if "NetFirewallRule" in script:
        remove_rule_groups(model, script)
        add_rules(model, script)
        return ""
    if any(word in script for word in CHANGING):
        raise Unknown("the Windows model does not know this script")
    return None  # changes nothing the model keeps


def visible(model):
    """The model as Windows shows it now: routes through a TUN adapter that is gone are gone."""
    if not tun_exists():
        model["routes"] = [r for r in model["routes"] if r["alias"] != TUN_ALIAS]
    return model


def run(path, script):
    """Applies the script to the model file under a lock. Answers (stdout or None, exit code, stderr)."""
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, encoding="utf-8") as f:
                model = json.load(f)
        except (OSError, ValueError):
            model = initial()
        model = visible(model)
        try:
            out = apply(model, script)
        except Failed as e:
            return None, 1, str(e) + "\n"
        except Unknown as e:
            return None, 65, str(e) + "\n"
        temp = path + ".new"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(model, f, indent=1)
        os.replace(temp, path)
        return out, 0, ""
