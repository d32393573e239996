"""Module for knowledge graph schema validation utilities."""



def validate_kg_schema(kg_validation_schema: dict[str, list[str]], allowed_entity_types: list[str] | None = None, allowed_relation_types: list[str] | None = None) -> None:
    """
    Validate the knowledge graph validation schema format.

    The schema maps each entity type to the relation types that may start at it:
    {"ENTITY_TYPE": ["REL1", "REL2"], ...}. Raises TypeError for a wrong shape and ValueError
    for an empty schema or types outside the allowed lists (when given).
    """
