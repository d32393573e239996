"""
HTML loading utilities: page-head and downloaded-file functions (html_utils), removed components (removed_components), text helpers (string_utils) and the two table builders (flat_table_utils, table_utils).
"""
