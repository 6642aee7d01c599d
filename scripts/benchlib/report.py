"""The text report of a run (Markdown tables, as the README shows them)."""


def us(v):
    return "–" if v is None else ("%.0f µs" % v)


def rate(v):
    return "–" if not v else "{:,.0f} /s".format(v).replace(",", " ")


def times(v):
    return "–" if v is None else "%.2f×" % v


def percent(v):
    return "–" if v is None else "%.0f %%" % v


def host_lines(h):
    lines = ["| dorrit-host with the plugin | |", "|---|---|"]
    if "idle_wakeups_per_second" in h:
        lines += ["| idle wake-ups (%.0f s) | %.1f /s |" % (h["idle_seconds"],
                                                        h["idle_wakeups_per_second"]),
                  "| idle CPU (utime+stime; run time) | %.3f %%; %.4f %% of a core |" % (
                      h["idle_cpu_percent_stat"], h["idle_cpu_percent_schedstat"])]
    if "threads" in h:
        lines.append("| threads, RSS | %d, %.1f MiB |" % (h["threads"], h["rss_kib"] / 1024.0))
    if "flood_steady_slowest_ms" in h:
        lines.append("| slowest answer to a steady client while another floods (%d asked, %d "
                     "queries flooded, %s) | %d ms (target 1000 ms; %d over) |" % (
                         h["flood_steady_asked"], h["flood_queries_written"], h["flood_end"],
                         h["flood_steady_slowest_ms"], h["flood_steady_over_target"]))
    if "router_return_to_answer_ms" in h:
        lines.append("| router's return to the first answered query | %d ms |" %
                     h["router_return_to_answer_ms"])
    if "quit_to_exit_ms" in h:
        lines.append("| `quit` to exit | %d ms |" % h["quit_to_exit_ms"])
    return lines


def count(v):
    return "–" if v is None else "%.2f" % v


def cost_lines(costs):
    lines = ["| per request, pipelined | query | heap allocations | wake-ups | system calls |",
             "|---|---|---|---|---|"]
    for c in costs:
        lines.append("| %s | `%s` | %s | %s | %s |" % (
            c["path"], c.get("key", ""), count(c["allocations"]), count(c["wakeups"]),
            count(c["syscalls"])))
    return lines


def text_report(result):
    o = result["settings"]
    lines = ["", "make bench, %s, %d processors, Release: %d round trips of a one-key query, "
             "then %d queries with %d in flight (Wine: %d and %d)" %
             (result["date"], result["processors"], o["trips"], o["pipelined"], o["window"],
              o["wine_trips"], o["wine_pipelined"]), "",
             "| path | p50 | p99 | pipelined | client CPU |", "|---|---|---|---|---|"]
    for r in result["rows"]:
        lines.append("| %s | %s | %s | %s | %s |" % (
            r["path"], us(r["p50_us"]), us(r["p99_us"]), rate(r["per_second"]),
            percent(r["client_cpu_percent"])))
    if result["ratios"]:
        lines += ["", "| ratio | p50 | p99 | pipelined |", "|---|---|---|---|"]
        for q in result["ratios"]:
            lines.append("| %s | %s | %s | %s |" % (q["pair"], times(q["p50"]), times(q["p99"]),
                                                     times(q["pipelined"])))
    if result.get("costs"):
        lines += [""] + cost_lines(result["costs"])
    if result["host"]:
        lines += [""] + host_lines(result["host"])
    for n in result["notes"]:
        lines.append("")
        lines.append("note: " + n)
    return "\n".join(lines)
