function Component()
{
}

throw new Error("thrown while loading");
