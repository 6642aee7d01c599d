"""The pieces of scripts/bench: /proc readers, figures, the report, the rows."""
