"""The pieces of tools/ipdecode-dask that run on its client: the merge of a
capture's shard outputs into one ipdecode run's JSON Lines."""
