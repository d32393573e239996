"""
Default system and user prompt templates of the compliance sub-extractors.
"""



DEFAULT_CONCEPT_SYSTEM_PROMPT: str = ...

DEFAULT_CONCEPT_USER_PROMPT: str = ...

DEFAULT_OBLIGATION_SYSTEM_PROMPT: str = ...

DEFAULT_OBLIGATION_USER_PROMPT: str = '{payload}'
