# The Windows targets beside the portable core: filled in step by step.
