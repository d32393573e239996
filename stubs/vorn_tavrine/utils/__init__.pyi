"""
Shared helpers: the HTML vocabulary (`html_constants`), file helpers (`file_utils`) and image bytes preparation (`image_utils`). Import each helper from its own module.
"""
