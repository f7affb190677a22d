function Component()
{
    var first = gui.setTimeOut(0);
    var second = gui.setTimeOut(0);
    first.timeout.connect(function() { native.fire("first"); });
    second.timeout.connect(function() { native.fire("second"); });
    this.distinct = first !== second;
}
