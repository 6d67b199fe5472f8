#!/usr/bin/python3
"""Turns the end-to-end benchmark's results (section, label, value lines)
into a Markdown table: median and range of every figure, each daemon time
also as a ratio to the replay floor into the same router."""
import collections
import statistics
import sys


def load(path):
    data = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                data[(parts[0], parts[1])].append(float(parts[2]))
    return data


def fmt(values):
    med = statistics.median(values)
    if len(values) == 1:
        return f"{med:.1f}"
    return f"{med:.1f} ({min(values):.1f}-{max(values):.1f})"


def over(data, key, floor_key):
    if key in data and floor_key in data:
        return f"{statistics.median(data[key]) - statistics.median(data[floor_key]):+.1f}"
    return ""


def ratio(data, key, floor_key):
    if key in data and floor_key in data:
        f = statistics.median(data[floor_key])
        if f > 0:
            return f"{statistics.median(data[key]) / f:.2f}x"
    return ""


def main():
    data = load(sys.argv[1])
    rows = []
    order = ["floor", "daemon", "repeat", "fanout", "memory"]
    # Numbers sort as numbers, so that N runs 1, 100, 1000, ... in each group.
    def sort_key(section):
        parts = section.split("-")
        return (order.index(parts[0]),) + tuple((0, int(p), "") if p.isdigit() else (1, 0, p)
                                               for p in parts[1:])
    sections = sorted({s for s, _ in data}, key=sort_key)
    print("| figure | router | kind | N | what | ms, median (min-max) | ratio to floor | ms over floor "
          "| ratio to 1 neighbour |")
    print("|---|---|---|---|---|---|---|---|---|")
    for section in sections:
        parts = section.split("-")
        what_labels = {"add": "PUT → router holds N", "del": "empty PUT → router holds 0",
                       "put": "HTTP answer"}
        if parts[0] == "floor":
            what_labels = {"add": "replay → router holds N", "del": "close → router holds 0"}
        if parts[0] == "memory":
            for label in ("bytes",):
                if (section, label) in data:
                    _, kind, n, nb = parts
                    rows.append(f"| memory {nb} | BIRD | {kind} | {n} | VmRSS growth per entry | "
                                f"{fmt(data[(section, label)])} bytes | | | |")
            continue
        for label in ("add", "del", "put"):
            key = (section, label)
            if key not in data:
                continue
            if parts[0] in ("floor", "daemon"):
                _, router, kind, n = parts[:4]
                fig = parts[0] if len(parts) == 4 else f"{parts[0]} {parts[4]}"
            elif parts[0] == "repeat":
                kind, n = parts[1:3]
                router = "BIRD"
                fig = "unchanged PUT" if len(parts) == 3 else "unchanged PUT, router holds the set"
            else:  # fanout-kind-n-xK
                _, kind, n, nb = parts
                router, fig = "BIRD", f"daemon {nb}"
            r_floor = r_one = d_floor = ""
            if label in ("add", "del"):
                if parts[0] == "daemon":
                    r_floor = ratio(data, key, (f"floor-{router}-{kind}-{n}", label))
                    d_floor = over(data, key, (f"floor-{router}-{kind}-{n}", label))
                if parts[0] == "fanout":
                    r_floor = ratio(data, key, (f"floor-bird-{kind}-{n}-{nb}", label))
                    r_one = ratio(data, key, (f"daemon-bird-{kind}-{n}", label))
            rows.append(f"| {fig} | {router.upper() if router in ('bird', 'frr') else router} | {kind} | {n} | "
                        f"{what_labels[label]} | {fmt(data[key])} | {r_floor} | {d_floor} | {r_one} |")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
