"""A pass-through item pipeline under the path the Zyte spider's settings name."""


class ToJsonFilePipeline:
    def process_item(self, item, spider=None):
        return item
