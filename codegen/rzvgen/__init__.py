"""The wrapper generator: api/*.api -> model -> check -> derive -> emit."""
