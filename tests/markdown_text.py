"""The Markdown table text the library writes, computed with pandas directly.

Data cells keep their text (number parsing off for every data column) while
the row labels render as the data-frame library renders positions.
"""
import pandas as pd


def markdown(table, index=True, **options) -> str:
    frame = table if isinstance(table, pd.DataFrame) else pd.DataFrame(table)
    first = 1 if index else 0
    data_columns = list(range(first, first + len(frame.columns)))
    return frame.to_markdown(index=index, disable_numparse=data_columns, **options)
