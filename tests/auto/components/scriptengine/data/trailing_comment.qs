function Component()
{
    this.loaded = true;
}
// the last line is a comment without a line break