function Component()
{
    this.seen = component.objectName;
    this.answer = answer;
}
