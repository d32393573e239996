"""
Document processing for retrieval-augmented generation.

Loaders turn documents and web pages into typed elements, parsers give them
structure, chunkers cut them into chunks, data generators enrich them and
indexers write them into vector, full-text and graph stores. Import the
subpackage of the stage you need, such as `vorn_tavrine.model` or
`vorn_tavrine.loader`.
"""
