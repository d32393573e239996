"""A pass-through item pipeline under the path the Zyte spider's settings name."""


class ItemProcessorPipeline:
    def process_item(self, item, spider=None):
        return item
