"""Figures made from measurements: percentiles, ratios between rows."""


def percentile(sorted_values, percent):
    """Nearest rank: the smallest value with at least `percent` % of the values
    at or below it, as the bus client computes it; None when empty."""
    n = len(sorted_values)
    if n == 0:
        return None
    k = (percent * n + 99) // 100  # integers: 0.9 * 100 is not 90 in floating point
    return sorted_values[min(max(k, 1), n) - 1]


def summarize(samples_us):
    """The round-trip figures of a list of latencies in microseconds."""
    s = sorted(samples_us)
    if not s:
        return {"count": 0}
    return {"count": len(s), "p50_us": percentile(s, 50), "p90_us": percentile(s, 90),
            "p99_us": percentile(s, 99), "max_us": s[-1],
            "mean_us": round(sum(s) / len(s), 1)}


def ratio(a, b):
    """a / b to two places; None when either figure is missing or zero."""
    return round(a / b, 2) if a and b else None


# Rows compared in the report: numerator, denominator, label.
PAIRS = (("plugin", "router", "plugin / router path"),
         ("plugin", "dbus", "plugin / D-Bus"),
         ("plugin_status", "router", "plugin, CurrentApp / router path"),
         ("plugin_status", "dbus", "plugin, CurrentApp / D-Bus"),
         ("router", "raw", "router / raw relay"),
         ("router_paused_monitor", "router", "router with a paused monitor / router"),
         ("wine", "plugin_status", "under Wine / native, CurrentApp"),
         ("wine_router", "wine", "under Wine: Windows router / native router"))


def ratios(rows, pairs=PAIRS):
    """Latency and throughput ratios of the pairs whose two rows were measured."""
    by = {r["row"]: r for r in rows}
    out = []
    for num, den, label in pairs:
        if num in by and den in by:
            a, b = by[num], by[den]
            out.append({"pair": label,
                        "p50": ratio(a.get("p50_us"), b.get("p50_us")),
                        "p99": ratio(a.get("p99_us"), b.get("p99_us")),
                        "pipelined": ratio(a.get("per_second"), b.get("per_second"))})
    return out


def row(key, label, figures, trips, pipelined):
    """A table row from a client's JSON figures."""
    rt = figures.get("round_trips", {})
    pl = figures.get("pipelined", {})
    return {"row": key, "path": label, "trips": trips, "pipelined_count": pipelined,
            "p50_us": rt.get("p50_us"), "p90_us": rt.get("p90_us"),
            "p99_us": rt.get("p99_us"), "max_us": rt.get("max_us"),
            "per_second": pl.get("per_second"),
            "client_cpu_percent": figures.get("client_cpu_percent")}
