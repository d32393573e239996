"""Regulation data generators: the regulation graph data generator."""

from vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator import (
    IDRegulationGraphDataGenerator as IDRegulationGraphDataGenerator
)


__all__: list = ['IDRegulationGraphDataGenerator']
