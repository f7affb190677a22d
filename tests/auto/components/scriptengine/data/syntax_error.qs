function Component()
{
    this.broken = ;
}
